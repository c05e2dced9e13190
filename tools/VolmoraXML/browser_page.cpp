// The browser area's pages (see browser_page.h).
#include "tools/VolmoraXML/browser_page.h"

#include <QFile>
#include <QFileInfo>

#include "common/base/textcode.h"
#include "components/jobdoc/job_document.h"

namespace volmoraxml {
namespace {

// Chooses what the browser area shows for a file and returns it with a flag that is true for HTML
// and false for plain text. HTML files are shown as they are, other files are read as job
// documents and cut to a line limit, and problems become a short coloured note instead of an
// error.
constexpr qint64 kMaxHtml = 4 * 1024 * 1024;

// The text is escaped because it can hold file names and error messages, whose "<" or "&" would
// otherwise be read as markup.
BrowserPage Note(const QString& text) {
  return {true, QStringLiteral("<p style=\"color:#800000\">%1</p>").arg(text.toHtmlEscaped())};
}

}  // namespace

QString OwnStartPage() {
  return QStringLiteral(
      "<h2>VolmoraXML консоль</h2>"
      "<p>Консоль выполняет XML-задания ядра Volmora: экспорт и импорт данных, опрос устройств, "
      "пересчёт и удаление данных, чтение и установку конфигурации.</p>"
      "<ul>"
      "<li><b>LoadXML</b> &mdash; загрузить XML-задание (запрос, профиль или данные); "
      "новое имя файла создаёт новый запрос.</li>"
      "<li><b>GetConfig</b> &mdash; прочитать конфигурацию VolmoraCNF в файл xml/VolmoraCNF.xml папки данных.</li>"
      "<li>Для запроса: <b>Select</b> &mdash; выбор устройств и параметров в дереве объектов, "
      "<b>GetData</b> &mdash; экспорт данных, <b>Pravik</b> &mdash; опрос устройств, "
      "<b>Refresh</b> &mdash; пересчёт вычисляемых параметров, <b>DelData</b> &mdash; удаление данных.</li>"
      "<li>Для профиля: <b>PutConf</b> &mdash; установить конфигурацию; для данных: <b>PutData</b> &mdash; "
      "запись в БД Volmora, <b>Печать</b> &mdash; печать списка значений.</li>"
      "<li><b>Break</b> прерывает выполняемую операцию.</li>"
      "</ul>"
      "<p>Регистрация и отключение пользователя &mdash; в меню правой кнопки мыши на панели кнопок.</p>");
}

BrowserPage PageOf(const QString& file, bool start_page) {
  if (file.isEmpty()) return Note(QStringLiteral("Файл не выбран"));
  QFileInfo info(file);
  if (!info.exists()) {
    // The built-in page replaces only a start page that does not exist; one that exists but cannot
    // be read still gives a note.
    if (start_page) return {true, OwnStartPage()};
    return Note(QStringLiteral("Файл %1 не найден").arg(file));
  }
  const QString suffix = info.suffix().toLower();
  if (suffix == QLatin1String("htm") || suffix == QLatin1String("html")) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return Note(QStringLiteral("Файл %1 не читается: %2").arg(file, f.errorString()));
    // The size is checked before reading, so a huge file is never loaded. A file of exactly 4 MiB
    // still passes.
    if (f.size() > kMaxHtml) return Note(QStringLiteral("Файл %1 слишком велик для показа").arg(file));
    const QByteArray bytes = f.readAll();
    return {true, QString::fromStdString(vcommon::ToUtf8(std::string_view(bytes.constData(), bytes.size())))};
  }
  vjobdoc::JobDocument doc;
  QString error;
  if (!doc.Read(file, &error)) return Note(error);
  QString text = doc.Text();
  int at = -1;
  // Starting from -1 makes the first search begin at position 0. Afterwards the position is that
  // of the newline ending the last line allowed, or -1 when the text has fewer newlines.
  for (int lines = 0; lines < kMaxShownLines; ++lines) {
    at = text.indexOf(QLatin1Char('\n'), at + 1);
    if (at < 0) break;
  }
  // Text is cut only when something follows that newline. With a limit of 3, "a\nb\nc\nd" gives
  // position 5 and loses "d", while "a\nb\nc\n" ends there and is shown whole, without the notice.
  if (at >= 0 && at + 1 < text.size()) {
    text.truncate(at + 1);
    text += QStringLiteral("\n... показаны первые %1 строк документа %2 (%3 байт)\n")
                .arg(kMaxShownLines)
                .arg(file)
                .arg(info.size());
  }
  return {false, text};
}

}  // namespace volmoraxml
