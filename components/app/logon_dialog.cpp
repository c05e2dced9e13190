// The logon dialog and the core's logon hook over the current prompter.
#include "components/app/logon_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <cstring>

#include "components/app/prompter.h"
#include "components/lang/ml.h"
#include "platform/core/volmora.h"

namespace vgui {
namespace {

// Copies UTF-8 text into a buffer of `size` bytes, cut before a partial character.
void CopyText(const QString& text, char* out, size_t size) {
  QByteArray bytes = text.toUtf8();
  // `size` must be at least 1, which PrompterLogon checks; 0 would wrap around. Two Cyrillic
  // letters take 4 bytes: with size 4, n starts at 3, byte 3 is a continuation byte, and the loop
  // steps back to 2, keeping one whole letter.
  size_t n = std::min(static_cast<size_t>(bytes.size()), size - 1);
  while (n > 0 && n < static_cast<size_t>(bytes.size()) && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, bytes.constData(), n);
  out[n] = '\0';
  // The encoded copy is overwritten because it may hold the password.
  bytes.fill('\0');
}

}  // namespace

LogonDialog::LogonDialog(const QString& prompt, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LogonDialog"));
  setWindowTitle(Tr("Регистрация"));
  prompt_ = new QLabel(prompt, this);
  user_ = new QLineEdit(this);
  user_->setObjectName(QStringLiteral("user"));
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("password"));
  password_->setEchoMode(QLineEdit::Password);
  // Made without a parent; addLayout below hands it to the outer layout.
  auto* form = new QFormLayout;
  form->addRow(Tr("Пользователь"), user_);
  form->addRow(Tr("Пароль"), password_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Отмена"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt_);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

QString LogonDialog::User() const { return user_->text(); }
QString LogonDialog::Password() const { return password_->text(); }

int PrompterLogon(void*, const char* prompt, char* user, char* password, size_t size) {
  if (user == nullptr || password == nullptr || size == 0) return 0;
  const QString text = QString::fromUtf8(prompt ? prompt : "");
  QString name, secret;
  bool given = false;
  // Captures the locals by reference, which holds because both ways of running it finish before
  // this function goes on.
  auto ask = [&] { given = CurrentPrompter().Logon(text, &name, &secret); };
  QCoreApplication* app = QCoreApplication::instance();
  // Widgets belong to the application's thread, so a logon asked for by another thread is run
  // there while the caller waits. On the application's own thread a blocking queued call would
  // deadlock, hence the direct call, which also serves when there is no application object.
  if (app != nullptr && QThread::currentThread() != app->thread()) {
    QMetaObject::invokeMethod(app, ask, Qt::BlockingQueuedConnection);
  } else {
    ask();
  }
  // When no logon is given, the caller's buffers stay untouched.
  if (!given) return 0;
  CopyText(name, user, size);
  CopyText(secret, password, size);
  secret.fill(QChar(0));
  return 1;
}

}  // namespace vgui
