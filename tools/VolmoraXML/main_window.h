// TVolmoraXML, the XML job console's main window: six buttons at the bottom whose captions and
// work follow the console's state (console_states.h), a browser area that shows the job, its
// results and the start page, the object tree for choosing a query's objects, a status bar, and
// log on / log off in the buttons' pop-up menu. Every operation runs the core's XML job entry on
// a background job: the status bar follows its progress, the window stays live, and Break stops
// the job at its next progress text.
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

#include "components/jobdoc/job_document.h"
#include "components/jobs/background_job.h"
#include "tools/VolmoraXML/console_jobs.h"
#include "tools/VolmoraXML/console_selection.h"
#include "tools/VolmoraXML/progress_gate.h"

class QMenu;
class QPushButton;
class QStackedWidget;
class QTextBrowser;

namespace vgui {
class TVolmoraView;
}

namespace volmoraxml {

class TVolmoraXML : public QMainWindow {
  Q_OBJECT

 public:
  // `args`: the arguments after the program's name; the last one is the job file, loaded when
  // the window first shows.
  explicit TVolmoraXML(QStringList args, QWidget* parent = nullptr);
  ~TVolmoraXML() override;

  // ---- The console's operations ----
  void LoadXML();
  void CloseXML();
  void Select();
  void Pravik();
  void DisableButtons();
  void GetData();
  void PutData();
  void DelData();
  void GetConfig();
  void SetConfig();
  void Refresh();
  void SetState(int state);
  // "Печать": the list of the data document shown.
  void PrintData();
  // N1 and N2 of the pop-up menu.
  void LogOn();
  void LogOff();
  // A click on But1 ... But6.
  void ButtonClick(int button);

  // ---- What the window shows ----
  int State() const { return state_; }
  int Rights() const { return rights_; }
  bool Started() const { return started_; }
  bool JobRunning() const;
  bool Choosing() const;
  const QString& JobFile() const { return job_file_; }
  const QString& ShownFile() const { return shown_file_; }
  const QString& DataPath() const { return data_path_; }
  const QString& Title() const { return title_; }
  const QString& CurrentServer() const { return current_server_; }
  QString StatusText() const;
  QPushButton* Button(int n) const { return buttons_[n - 1]; }
  QTextBrowser* Browser() const { return browser_; }
  vgui::TVolmoraView* Tree() const { return tree_; }
  QMenu* PopupMenu() const { return popup_; }
  const vjobdoc::JobDocument& Document() const { return doc_; }

 signals:
  // The start (first showing) is done.
  void StartDone();
  // A job's end was handled: the core's completion code (-555 stopped by Break).
  void JobEnded(int code);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The running job: what it is, where it came from.
  struct Running {
    Operation operation;
    QString output;
    int from_state = 0;
    QString start_page;  // the state-0 page before the job
    QDateTime started;
  };

  void Start();
  void BuildForm();
  void ShowFile(const QString& file);
  void SetCaption(const QString& file);
  void ShowBrowser();
  bool DataPathReady();
  bool HasRight(int right);
  void RunJob(Operation operation, const QString& output, const std::optional<QString>& options);
  void JobDone(const vgui::JobEnd& end);
  void Selected(qint32 oid, const QString& server);

  QStringList args_;
  QString data_path_, start_page_, job_file_, pending_job_file_, shown_file_, title_, current_server_;
  int rights_ = 0;
  int state_ = 0;
  bool started_ = false;
  QString export_options_, export_output_, poll_options_;
  vjobdoc::JobDocument doc_;
  ConsoleSelection selection_{doc_};
  std::shared_ptr<ProgressGate> gate_ = std::make_shared<ProgressGate>();
  std::optional<Running> running_;

  std::array<QPushButton*, 6> buttons_{};
  QMenu* popup_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QTextBrowser* browser_ = nullptr;
  vgui::TVolmoraView* tree_ = nullptr;
  vgui::BackgroundJob* job_ = nullptr;
};

}  // namespace volmoraxml
