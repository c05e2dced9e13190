// The trend viewer's main window: picking parameters, the span, the value list and the
// parameter list's own commands (see main_window.h).
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTreeWidget>
#include <cmath>

#include "appbase/configuration/config_objects.h"
#include "components/app/prompter.h"
#include "components/data/unit_routines.h"
#include "components/tree/tvolmora_view.h"
#include "platform/core/volmora.h"
#include "tools/Quarvis/main_window.h"
#include "tools/Quarvis/parameter_pick.h"
#include "tools/Quarvis/recalc_job.h"
#include "tools/Quarvis/value_model.h"
#include "tools/Quarvis/value_texts.h"

namespace quarvis {
namespace {

// Carries a picked parameter from the tree into the list and the value list, and runs the commands
// on listed entries. Records in list_ and rows in params_ are kept index for index, with shown_ as
// an index into both, so a change to one must be made to the other. Pick closes the old rows,
// lists the record, reads its configuration, opens the new rows and lastly starts the count in the
// background. The count finds its entry again by pick number, because indexes move when entries
// are removed.
QDateTime ToDateTime(uint32_t mark) { return QDateTime::fromSecsSinceEpoch(mark).toLocalTime(); }
// Times before 1970 become 0; without the max, -1 would wrap to 4294967295 in the unsigned mark.
uint32_t ToMark(const QDateTime& t) { return static_cast<uint32_t>(std::max<qint64>(0, t.toSecsSinceEpoch())); }

}  // namespace

void MainWindow::ApplyDepth() {
  depth_->setPalette(palette());
  const uint32_t today = Today();
  // A combo box with nothing chosen has index -1, which the clamp turns into the first depth.
  const int item = std::clamp(depth_->currentIndex(), 0, kDepthCount - 1);
  // Both edits keep their signals back until this method returns, so setting the span here does
  // not set off their change handlers.
  QSignalBlocker b1(dt1_), b2(dt2_);
  // keys_.from is dereferenced only under its flag, as keys_.to is below; the depth sets whichever
  // end was not given.
  if (from_given_) {
    dt1_->setDateTime(ToDateTime(*keys_.from));
  } else {
    dt1_->setDateTime(ToDateTime(DepthStart(kDepths[item].months, today)));
  }
  if (to_given_) {
    dt2_->setDateTime(ToDateTime(*keys_.to));
  } else {
    dt2_->setDateTime(ToDateTime(DepthEnd(today)));
  }
  // FROM and TO hold against the first application only.
  from_given_ = to_given_ = false;
}

void MainWindow::ShowValues(bool columns) {
  model_->Show(columns ? &rows_ : nullptr, &volmora2_, columns);
}

void MainWindow::Pick(qint32 oid, const QString& name, const QString& server) {
  current_server_ = server;
  rows_.Close();
  // The model lets go of rows_ while the reader is being replaced; ShowValues(true) binds it again
  // further down.
  ShowValues(false);
  const uint32_t id = static_cast<uint32_t>(oid);
  const uint32_t from = ToMark(dt1_->dateTime()), to = ToMark(dt2_->dateTime());
  // The archive's connection stays open from pick to pick; the values are counted in the
  // background (the count, -1 until then, costs as much as the values are many).
  const int reported = -1;
  if (!vgui::Guard([&] { volmora2_.Open(QStringLiteral("$%1$Volmora").arg(server)); })) return;
  // Four columns start at 0.25 each. Later picks find a nonzero first share and keep the widths
  // set by ScaleColumns.
  if (shares_[0] == 0) std::fill(shares_.begin(), shares_.end(), 1.0 / static_cast<double>(shares_.size()));
  objinf record;
  record.ObjId = id;
  record.Name = name;
  record.Server = server;
  record.TimeFrom = from;
  record.TimeTo = to;
  record.RowCount = reported;
  // Unlike the index, this number stays with the entry when others are removed, so the background
  // count can find it.
  record.Pick = ++picks_;
  const int entry = list_.Append(record);
  // With the list full, the return comes before shown_ and params_ are touched, so the two lists
  // stay in step.
  if (entry < 0) {
    vgui::CurrentPrompter().Message(vgui::ProgramTitle(),
                                    QStringLiteral("Список параметров полон (%1)").arg(ParameterList::kCapacity));
    return;
  }
  // Must be set before CountInBackground, which takes the pick number from list_[shown_].
  shown_ = entry;
  shown_oid_ = id;
  value_width_ = 0;
  const QLocale locale = QLocale::system();
  // Constructing the item with params_ as its parent appends it as the last row, so `entry`
  // addresses both the record and the item.
  auto* item = new QTreeWidgetItem(params_, QStringList{QString(), server, QString(),
                                                       locale.toString(dt1_->dateTime(), QLocale::ShortFormat),
                                                       locale.toString(dt2_->dateTime(), QLocale::ShortFormat),
                                                       QString::number(reported)});
  SetRowCaption(entry);
  params_->setCurrentItem(item);
  params_->scrollToItem(item);
  ShowValues(true);

  // Stays -1 when the configuration is not read (use_zul_ not 0); RowSetup then never chooses gap
  // mode.
  int period = -1;
  if (use_zul_ == 0) {
    ParameterInfo info;
    // The entry is already listed here, so a failed read or an unknown parameter leaves it in the
    // list under the name passed in, with no rows opened.
    if (!vgui::Guard([&] { info = ReadParameterInfo(volmora1_, server, id); })) return;
    if (!info.found) {
      vgui::CurrentPrompter().Message(vgui::ProgramTitle(),
                                      QStringLiteral("Параметр ObjId=%1 отсутствует в конфигурации!").arg(oid));
      return;
    }
    objinf& r = list_[entry];
    r.Name = info.name;
    r.Period = period = info.period;
    r.Calc = info.calc;
    r.MemInd = info.memInd;
    r.SerialNumb = info.serial;
    r.DevName = info.devName;
    r.DimName = info.dimName;
    SetRowCaption(entry);
    item->setText(2, info.dimName);
  }
  ValueRows::Setup setup = RowSetup(period, noinfo_->isChecked(), from, to, reported);
  // The reader works on volmora2_, opened above, and rows_ takes ownership of it. While the count
  // is unknown, the setup carries only an estimate.
  rows_.Open(std::make_unique<ArchiveReader>(volmora2_, id, from, to, PeriodSeconds(period)), setup);
  ShowValues(true);
  FitValueColumns();
  CountInBackground(server, id, from, to);
}

void MainWindow::CountInBackground(const QString& server, uint32_t oid, uint32_t from, uint32_t to) {
  // A count still running for an earlier pick goes on: its entry gets its count when it ends.
  if (count_ && count_->Running()) {
    // release() keeps the assignment below from destroying a job that is still running; the window
    // becomes its parent, and it deletes itself once it has ended.
    vgui::BackgroundJob* old = count_.release();
    old->setParent(this);
    connect(old, &vgui::BackgroundJob::Ended, old, &QObject::deleteLater);
  }
  count_ = std::make_unique<vgui::BackgroundJob>();
  // Captured by value in place of the index: if entry 1 is removed while entry 3 is being counted,
  // IndexOfPick gives 2 and the count still lands on the right row.
  const uint64_t pick = list_[shown_].Pick;
  connect(count_.get(), &vgui::BackgroundJob::Ended, this, [this, pick](const vgui::JobEnd& end) {
    const int entry = list_.IndexOfPick(pick);
    // A count that did not finish leaves the -1 in the list, and one whose entry is gone is
    // dropped; Counted is not emitted in either case.
    if (end.status != vgui::JobEnd::Status::kDone || entry < 0) return;
    const int n = end.result.toInt();
    list_[entry].RowCount = n;
    if (QTreeWidgetItem* item = params_->topLevelItem(entry)) item->setText(5, QString::number(n));
    // The value list follows the count only while it shows that pick.
    if (entry == shown_) {
      // rows_ learns the count first, because the model then syncs itself to it.
      rows_.SetCount(n);
      model_->SyncCount();
    }
    emit Counted(n);
  });
  // The job captures copies and opens its own connection, so it shares neither the window's fields
  // nor volmora2_, which serves the value list meanwhile.
  count_->Start([server, oid, from, to](vgui::JobContext&) {
    vgui::TVolmora data;
    data.Open(QStringLiteral("$%1$Volmora").arg(server));
    return QVariant(CountValues(data, oid, from, to));
  });
}

void MainWindow::SetRowCaption(int entry) {
  const objinf& r = list_[entry];
  // ObjId 17 named Temp reads "[17]Temp". Pick calls this twice, first with the name passed in and
  // then with the configured one.
  if (QTreeWidgetItem* item = params_->topLevelItem(entry)) item->setText(0, QStringLiteral("[%1]%2").arg(r.ObjId).arg(r.Name));
}

void MainWindow::Reopen(const StartKeys& keys) {
  // An OID of 0 means none was handed over, and the tree stays where it is. Only the OID is taken
  // from the new keys; the span is left alone.
  if (keys.oid == 0) return;
  keys_.oid = keys.oid;
  tree_->Selection = static_cast<qint32>(keys.oid);
  tree_->Attach();
}

void MainWindow::Focused(qint32 oid, qint32 event) {
  if (event != 2) return;
  focused_ = static_cast<uint32_t>(oid);
  pravik_->setEnabled(true);
  pravik_->setToolTip(QStringLiteral("Вызов утилиты опроса устройства"));
}

void MainWindow::StartProgram(const QString& program, const QStringList& arguments) {
  const QString file = vgui::ProgramFile(program, data_path_);
  QString message;
  if (!vgui::RunProgram(QStringList{file} + arguments, message)) {
    vgui::ShowError(QStringLiteral("Программа %1 не запущена: %2").arg(file, message));
  }
}

void MainWindow::ManualPoll() {
  // Stays 0 when the lookup fails, and the program is then started with DEV=0.
  int dev = 0;
  vgui::Guard([&] {
    volmora1_.Open(QStringLiteral("$%1$VolmoraCNF").arg(current_server_));
    dev = static_cast<int>(vapp::config::DeviceOf(volmora1_.Database(), focused_));
  });
  StartProgram(QStringLiteral("Pravik"), {QStringLiteral("DEV=%1").arg(dev)});
  if (volmora1_.Handle() != 0) volmora1_.Flush();
  params_->setFocus();
}

std::vector<uint32_t> MainWindow::BaseIds(const objinf& entry) {
  std::vector<uint32_t> ids;
  volmora3_.Server = entry.Server;
  volmora3_.Open(QStringLiteral("VolmoraCNF"));
  // TB_Depend is keyed by okParameter plus the ObjId, not by the bare ObjId. Ordering by VarNumb
  // fixes the order in which the caption lists the ids and ShowBaseParameters picks them.
  volmora3_.ExecuteBound(QStringLiteral("SELECT BaseId FROM TB_Depend WHERE ObjId=? ORDER BY VarNumb"),
                         {static_cast<qint64>(vgui::okParameter + entry.ObjId)});
  while (volmora3_.Fetch() == 0) ids.push_back(static_cast<uint32_t>(volmora3_.GetInt(1)));
  volmora3_.Close();
  return ids;
}

void MainWindow::PreparePopup(int entry) {
  if (entry < 0 || entry >= list_.Count()) return;
  const objinf& r = list_[entry];
  edit1_->setEnabled(r.Calc == 5);
  QString caption = QStringLiteral("Просмотр базовых параметров");
  // Only kinds 1 to 4 have their base parameters looked up, so opening the popup on other entries
  // costs no query. If the read fails, the caption stays without ids.
  const bool computed = r.Calc >= 1 && r.Calc <= 4;
  n3_->setEnabled(computed);
  if (computed) {
    vgui::Guard([&] {
      for (uint32_t id : BaseIds(r)) caption += QStringLiteral(" %1").arg(id);
    });
  }
  n3_->setText(caption);
}

void MainWindow::Recalculate(int entry) {
  if (entry < 0 || entry >= list_.Count()) return;
  // The document is built here and copied into the job, so the job does not depend on list_, which
  // may change while it runs.
  const std::string document = RecalcDocument(list_[entry], RecalcSpan(Today(), list_[entry].TimeFrom, list_[entry].TimeTo));
  recalc_.Start([document](vgui::JobContext&) { return QVariant(RunRecalc(document)); });
}

void MainWindow::RecalculateRow(int row) {
  if (row < 0 || !rows_.IsOpen()) return;
  vgui::Guard([&] {
    // The one-second span from Time to Time + 1 narrows the recalculation to this row's value; a
    // row that cannot be had is skipped.
    if (const rezitm* r = rows_.Row(row)) volmora1_.Refresh(shown_oid_, r->Time, r->Time + 1, 0);
  });
}

void MainWindow::Edit(int entry) {
  if (entry < 0 || entry >= list_.Count()) return;
  if (list_[entry].Calc == 5) {
    StartProgram(QStringLiteral("Gorvanth"), {QStringLiteral("OID=%1").arg(list_[entry].ObjId)});
  } else {
    vgui::CurrentPrompter().Message(QStringLiteral("Quarvis.exe"),
                                    QStringLiteral("Редактирование разрешено только для параметров типа РУЧНОЙ_ВВОД"));
  }
}

void MainWindow::ShowBaseParameters(int entry) {
  if (entry < 0 || entry >= list_.Count()) return;
  const QString server = list_[entry].Server;
  std::vector<uint32_t> ids;
  if (!vgui::Guard([&] { ids = BaseIds(list_[entry]); })) return;
  // Each Pick becomes the shown entry, so the last base parameter listed ends up in the value
  // list. "Name" is a placeholder that Pick replaces once it has read the configuration.
  for (uint32_t id : ids) Pick(static_cast<qint32>(id), QStringLiteral("Name"), server);
}

void MainWindow::Remove(int entry) {
  if (entry < 0 || entry >= list_.Count()) return;
  if (shown_ >= 0 && list_[entry].ObjId == shown_oid_) {
    rows_.Close();
    ShowValues(false);
    shown_ = -1;
  } else if (entry < shown_) {
    // An entry above the shown one is going: with shown_ at 3, removing entry 1 makes it 2.
    --shown_;
  }
  // takeTopLevelItem only detaches the item and hands over its ownership, hence the delete.
  delete params_->takeTopLevelItem(entry);
  list_.RemoveAt(entry);
}

void MainWindow::ClearList() {
  params_->clear();
  list_.Clear();
  shown_ = -1;
  params_->setFocus();
}

void MainWindow::FindInTree(int entry) {
  if (entry < 0 || entry >= list_.Count()) return;
  tree_->Server = list_[entry].Server;
  tree_->Selection = static_cast<qint32>(list_[entry].ObjId);
  // Attach comes last, after the server and selection it is to work with are set.
  tree_->Attach();
}

void MainWindow::ScaleColumns() {
  const int columns = model_->columnCount();
  const int rows = std::min(model_->rowCount(), rows_.LoadedRows());
  if (columns == 0 || rows == 0) return;
  std::vector<double> sums(static_cast<size_t>(columns), 0);
  rows_.ForEachHeld([&](int index, const rezitm& row) {
    if (index >= rows) return;
    const QStringList texts = ValueTexts(row, volmora2_);
    // The 3 added per text keeps a column of empty texts from shrinking to nothing. One row with
    // texts of 16, 5, 2 and 0 characters gives 19, 8, 5 and 3 of 35, so shares of about 0.54,
    // 0.23, 0.14 and 0.09.
    for (int c = 0; c < columns; ++c) sums[static_cast<size_t>(c)] += texts[c].size() + 3;
  });
  double total = 0;
  for (double s : sums) total += s;
  // No held row lay within the range, so the old shares stay and the division by zero is avoided.
  if (total == 0) return;
  for (int c = 0; c < columns; ++c) shares_[static_cast<size_t>(c)] = sums[static_cast<size_t>(c)] / total;
  FitValueColumns();
}

void MainWindow::ToEnd() {
  if (model_->rowCount() == 0) return;
  // Each row read near the end may move the end on (the archive ended, or the estimate grew):
  // read the last row until the count stays.
  int count = -1;
  vgui::Guard([&] {
    // From an estimate of 1000, reading row 999 may show that the archive ends at 420 rows;
    // reading row 419 then leaves 420 unchanged, and the loop stops.
    while (rows_.IsOpen() && rows_.Count() > 0 && count != rows_.Count()) {
      count = rows_.Count();
      rows_.Row(count - 1);
    }
  });
  model_->SyncCount();
  // Checked again because the reads may have brought the count down to 0.
  if (model_->rowCount() > 0) values_->scrollTo(model_->index(model_->rowCount() - 1, 0));
}

}  // namespace quarvis
