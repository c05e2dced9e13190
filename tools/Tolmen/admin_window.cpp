// The assistant's window (see admin_window.h).
#include "tools/Tolmen/admin_window.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "components/app/application.h"
#include "components/app/prompter.h"
#include "components/data/tvolmora.h"
#include "components/tree/tree_node.h"
#include "components/tree/tvolmora_view.h"
#include "tools/Tolmen/config_lists.h"
#include "tools/Tolmen/lost_branches.h"
#include "tools/Tolmen/properties.h"
#include "tools/Tolmen/trend_viewer.h"

namespace tolmen {
namespace {

// Lays out the window and connects its buttons, browser and tree to the commands. A list command
// queries the database and shows the result as a page in the browser. A link on a page and the
// view button both end in StartTrendViewer, while a choice in the tree fills the parameter group
// and the device number. The tree, the device spin box and the chosen object are the state these
// paths share. Activate supplies the data folder that the viewer is started with.
QPushButton* Button(const char* name, const char* caption, const char* hint, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  if (hint != nullptr) b->setToolTip(QString::fromUtf8(hint));
  return b;
}

}  // namespace

AdminWindow::AdminWindow(QString own_folder, QWidget* parent)
    : QMainWindow(parent), own_folder_(std::move(own_folder)), db_(new vgui::TVolmora(this)) {
  setWindowTitle(QStringLiteral("Помощник VolmoraCNF"));
  auto* central = new QWidget(this);
  auto* splitter = new QSplitter(Qt::Horizontal, central);
  browser_ = new QTextBrowser(splitter);
  browser_->setObjectName(QStringLiteral("WebBrowser1"));
  // Keeps the browser from loading a clicked link itself; the click still arrives as anchorClicked
  // and goes to Navigate.
  browser_->setOpenLinks(false);
  browser_->setOpenExternalLinks(false);
  tree_ = new vgui::TVolmoraView(splitter);
  tree_->setObjectName(QStringLiteral("VolmoraView1"));
  splitter->addWidget(browser_);
  splitter->addWidget(tree_);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);

  auto* panel = new QWidget(central);
  auto* buttons = new QHBoxLayout(panel);
  buttons->setContentsMargins(0, 0, 0, 0);
  QPushButton* computed = Button("Button1", "Вычисл.параметры", "Справка: список всех вычисляемых параметров в системе", panel);
  QPushButton* unbound = Button("Button2", "Висящие параметры", "Список параметров, для которых отсутствует устройство", panel);
  QPushButton* doubles = Button("Button3", "Дубли", "Сдублированные параметры (с одинаковыми memind)", panel);
  QPushButton* lost = Button("Button5", "Утеряные ветви", "Обнаружение ветвей и параметров, небидимы в дереве БД", panel);
  auto* device = new QGroupBox(QStringLiteral("Параметры устр-ва"), panel);
  device->setObjectName(QStringLiteral("GroupBox1"));
  auto* device_row = new QHBoxLayout(device);
  device_row->addWidget(new QLabel(QStringLiteral("DevId"), device));
  spin_ = new QSpinBox(device);
  spin_->setObjectName(QStringLiteral("SpinEdit1"));
  // The spin box clamps to this range, so the device list is asked for ids from 1 to 9999 only.
  spin_->setRange(1, 9999);
  spin_->setValue(1);
  spin_->setToolTip(QStringLiteral("Идентификатор устройства, используется для уточнения некоторых запросов"));
  device_row->addWidget(spin_);
  QPushButton* list = Button("Button4", "Список параметров", nullptr, device);
  device_row->addWidget(list);
  group_ = new QGroupBox(QStringLiteral("Св-ва параметра"), panel);
  group_->setObjectName(QStringLiteral("GroupBox2"));
  auto* group_row = new QHBoxLayout(group_);
  label_ = new QLabel(group_);
  label_->setObjectName(QStringLiteral("Label2"));
  // Stops Qt from guessing the format, so text that looks like markup is shown as it is.
  label_->setTextFormat(Qt::PlainText);
  group_row->addWidget(label_, 1);
  QPushButton* view = Button("Quarvis", "Просмотр", nullptr, group_);
  group_row->addWidget(view);
  // The casts give the list one element type, which its deduction needs.
  for (QWidget* w : {static_cast<QWidget*>(computed), static_cast<QWidget*>(unbound), static_cast<QWidget*>(doubles),
                     static_cast<QWidget*>(lost), static_cast<QWidget*>(device)}) {
    buttons->addWidget(w);
  }
  // The stretch gives this group the spare width, leaving room for the properties line.
  buttons->addWidget(group_, 1);

  auto* layout = new QVBoxLayout(central);
  layout->addWidget(splitter, 1);
  layout->addWidget(panel);
  setCentralWidget(central);
  statusBar()->setObjectName(QStringLiteral("StatusBar1"));

  connect(computed, &QPushButton::clicked, this, &AdminWindow::ShowComputed);
  connect(unbound, &QPushButton::clicked, this, &AdminWindow::ShowUnbound);
  connect(doubles, &QPushButton::clicked, this, &AdminWindow::ShowDuplicates);
  connect(lost, &QPushButton::clicked, this, &AdminWindow::FindLostBranches);
  connect(list, &QPushButton::clicked, this, &AdminWindow::ShowDeviceParameters);
  connect(view, &QPushButton::clicked, this, &AdminWindow::ViewTrend);
  connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { Navigate(url); });
  connect(tree_, &vgui::TVolmoraView::OnSelected, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString& name, const QString&) { Selected(oid, name); });
}

AdminWindow::~AdminWindow() = default;

void AdminWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The event comes on losing activation as well as on gaining it, so the window's present state
  // decides.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) Activate();
}

void AdminWindow::Activate() {
  // Kept for StartTrendViewer, which compares it with the folder its viewer was made for.
  data_path_ = vgui::Application::DataPath();
  tree_->ConfigEnable = 1;
  tree_->ViewRep = vgui::kConfigTree;
  tree_->Attach();
}

void AdminWindow::ShowBody(const QString& body) { browser_->setHtml(Document(body)); }

// Qt generates this markup from the parsed document, so it is not the same text that ShowBody
// passed in.
QString AdminWindow::Html() const { return browser_->toHtml(); }

void AdminWindow::ShowComputed() {
  // The query runs before ShowBody, so a database failure ends the command with the previous page
  // still shown.
  vgui::Guard([&] { ShowBody(Body(ComputedParameters(*db_))); });
}

void AdminWindow::ShowUnbound() {
  vgui::Guard([&] { ShowBody(Body(UnboundParameters(*db_))); });
}

void AdminWindow::ShowDuplicates() {
  vgui::Guard([&] { ShowBody(Body(DuplicatedParameters(*db_))); });
}

void AdminWindow::ShowDeviceParameters() {
  vgui::Guard([&] { ShowBody(Body(DeviceParameters(*db_, spin_->value()))); });
}

void AdminWindow::FindLostBranches() {
  ShowBody(QStringLiteral("Анализ.."));
  // The search runs in this same call and holds up the event loop, so without an immediate repaint
  // the notice would not be seen while it works.
  browser_->repaint();
  vgui::Guard([&] {
    // The search calls back with an object id; the tree is then reloaded, pointed at that object
    // and attached again.
    ListPage page = LostBranches(*db_, [this](int top) {
      tree_->Reload();
      tree_->Selection = top;
      tree_->Attach();
    });
    ShowBody(Body(page));
  });
}

bool AdminWindow::Navigate(const QUrl& url) {
  const QString text = url.toString();
  statusBar()->showMessage(text);
  if (text == QLatin1String("about:blank")) return true;
  // Any other address does nothing beyond appearing in the status bar.
  if (auto keys = ReadQuarvisLink(text)) {
    tree_->Selection = keys->oid;
    tree_->Attach();
    // A link may come without a device, and then the number already set stays.
    if (keys->did) spin_->setValue(*keys->did);
    StartTrendViewer(TrendViewerArguments(*keys));
  }
  return false;
}

void AdminWindow::Selected(qint32 oid, const QString& name) {
  group_->setTitle(name);
  // Set before the database is read, so ViewTrend uses the new choice even if reading its
  // properties fails.
  chosen_ = oid;
  vgui::Guard([&] {
    if (auto p = ReadProperties(*db_, oid)) {
      spin_->setValue(p->dev_id);
      label_->setText(p->line);
    }
  });
}

// Only the object is passed on, without a device, unlike a link that can name both.
void AdminWindow::ViewTrend() { StartTrendViewer(TrendViewerArguments({chosen_, std::nullopt})); }

void AdminWindow::StartTrendViewer(const QStringList& arguments) {
  QString message;
  // One viewer serves successive calls. A new one is made on the first call and whenever the data
  // folder has changed since, for example after an activation that read a different path.
  if (!viewer_ || viewer_folder_ != data_path_) {
    viewer_ = std::make_unique<TrendViewer>(data_path_, own_folder_);
    viewer_folder_ = data_path_;
  }
  if (!viewer_->Show(arguments, &message)) {
    // A failed start goes to the status bar, replacing the link address that Navigate put there.
    statusBar()->showMessage(QStringLiteral("Quarvis: %1").arg(message));
  }
}

}  // namespace tolmen
