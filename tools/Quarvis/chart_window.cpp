// The chart window (see chart_window.h).
#include "tools/Quarvis/chart_window.h"

#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

#include "components/app/prompter.h"
#include "components/widgets/float_spin_edit.h"
#include "tools/Quarvis/chart_drawing.h"
#include "tools/Quarvis/time_merge.h"

namespace quarvis {

ChartWindow::ChartWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Flash"));
  setWindowTitle(QStringLiteral("DB player"));
  resize(900, 600);
  auto* top = new QVBoxLayout(this);
  view_ = new QChartView(this);
  view_->setObjectName(QStringLiteral("sf"));
  view_->setRubberBand(QChartView::HorizontalRubberBand);
  view_->setRenderHint(QPainter::Antialiasing);
  top->addWidget(view_, 1);
  // Stays empty here; Rebuild fills it with one button for each period found in the settings.
  periods_ = new QHBoxLayout;
  top->addLayout(periods_);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  auto* row = new QHBoxLayout(panel);
  auto* events = new QGroupBox(QStringLiteral("Показывать события"), panel);
  auto* ev = new QHBoxLayout(events);
  cb1_ = new QCheckBox(QStringLiteral("Уровень1"), events);
  cb1_->setObjectName(QStringLiteral("CB1"));
  cb2_ = new QCheckBox(QStringLiteral("Уровень2"), events);
  cb2_->setObjectName(QStringLiteral("CB2"));
  ev->addWidget(cb1_);
  ev->addWidget(cb2_);
  row->addWidget(events);
  auto* type = new QGroupBox(QStringLiteral("Тип графика"), panel);
  type->setObjectName(QStringLiteral("LType"));
  auto* ty = new QHBoxLayout(type);
  types_ = new QButtonGroup(this);
  int id = 0;
  // The captions double as the type names: Options returns the checked button's text, and the
  // drawing compares it with "column" and "step". Translating them would break that. The ids run
  // from 0, so button 2, checked below, is "step", the default of ChartOptions.
  for (const char* name : {"line", "column", "step"}) {
    auto* b = new QRadioButton(QString::fromLatin1(name), type);
    types_->addButton(b, id++);
    ty->addWidget(b);
  }
  types_->button(2)->setChecked(true);
  row->addWidget(type);
  refresh_ = new QPushButton(QStringLiteral("Обновить"), panel);
  refresh_->setObjectName(QStringLiteral("Button1"));
  row->addWidget(refresh_);
  auto* thinning = new QGroupBox(panel);
  auto* th = new QHBoxLayout(thinning);
  thin_ = new QCheckBox(QStringLiteral("Децимация,%"), thinning);
  thin_->setObjectName(QStringLiteral("CheckBox1"));
  thin_->setChecked(true);
  thin_->setToolTip(QStringLiteral("Выбрасывание несушественных значений"));
  percent_ = new vgui::TFloatSpinEdit(thinning);
  percent_->setObjectName(QStringLiteral("FloatSpinEdit1"));
  percent_->SetIncrement(0.1);
  // The value is a percentage from 0 to 2; ThinSeries divides it by 100, so the highest setting
  // gives a tolerance of 0.02.
  percent_->SetMaxValue(2);
  percent_->SetMinValue(0);
  percent_->SetValue(2);
  percent_->setToolTip(QStringLiteral("Параметр алгоритма децимации"));
  kept_ = new QLabel(QStringLiteral("%"), thinning);
  kept_->setObjectName(QStringLiteral("Label1"));
  th->addWidget(thin_);
  th->addWidget(percent_);
  th->addWidget(kept_);
  row->addWidget(thinning);
  row->addStretch(1);
  top->addWidget(panel);

  // A changed choice does not redraw the chart, it only marks the refresh button. The clicked
  // signal comes from the user's action and not from setChecked, so setting defaults in code does
  // not mark it.
  for (QCheckBox* c : {cb1_, cb2_, thin_}) connect(c, &QCheckBox::clicked, this, [this] { Mark(true); });
  connect(types_, &QButtonGroup::idClicked, this, [this] { Mark(true); });
  connect(percent_, &QLineEdit::textEdited, this, [this] { Mark(true); });
  // textEdited is sent for typing only, not for text set by code, so the two step buttons are
  // connected separately.
  connect(percent_->UpButton(), &QAbstractButton::clicked, this, [this] { Mark(true); });
  connect(percent_->DownButton(), &QAbstractButton::clicked, this, [this] { Mark(true); });
  connect(refresh_, &QPushButton::clicked, this, [this] {
    Mark(false);
    Rebuild();
  });
}

// The bold font is itself the state that Marked reads back, so nothing else may make this button
// bold. The colours come from the window's palette rather than the button's own, which lets
// switching off restore the normal text colour.
void ChartWindow::Mark(bool on) {
  QFont f = refresh_->font();
  f.setBold(on);
  refresh_->setFont(f);
  QPalette p = refresh_->palette();
  p.setColor(QPalette::ButtonText, on ? palette().color(QPalette::Highlight) : palette().color(QPalette::WindowText));
  refresh_->setPalette(p);
}

bool ChartWindow::Marked() const { return refresh_->font().bold(); }

ChartOptions ChartWindow::Options() const {
  ChartOptions o;
  o.level1 = cb1_->isChecked();
  o.level2 = cb2_->isChecked();
  // Falls back to "step" if no button is checked.
  o.type = types_->checkedButton() != nullptr ? types_->checkedButton()->text() : QStringLiteral("step");
  o.thin = thin_->isChecked();
  o.percent = percent_->Value();
  return o;
}

// Only stores the input. The chart is read and drawn on the next show event or refresh, so this
// has to be called before the window is shown.
void ChartWindow::SetChart(std::vector<objinf> parameters, const QString& site, const QString& folder) {
  parameters_ = std::move(parameters);
  site_ = site;
  folder_ = folder;
}

void ChartWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Each show event reads the archive again and rewrites the files, so a window that is hidden and
  // shown again displays fresh data.
  Rebuild();
}

// Runs the whole chain: read, thin, write the two files, read them back, draw. The chart therefore
// shows what the files say, not the data in memory. A stage that fails returns false before the
// view is touched, and the previous chart and its buttons stay.
bool ChartWindow::Rebuild() {
  setWindowTitle(QStringLiteral("%1 DB player").arg(site_));
  const ChartOptions options = Options();
  ChartData data;
  if (!vgui::Guard([&] {
        // The connections live only inside the guarded block, so they are released before the
        // thinning, the writing and the drawing begin.
        ArchiveConnections archive;
        data = ReadChartData(parameters_, options, archive);
      })) {
    return false;
  }
  const QString label = ThinSeries(data, options);
  if (!label.isEmpty()) kept_->setText(label);
  if (!WriteChartFiles(folder_, data, options)) {
    vgui::ShowError(QStringLiteral("Файлы графика не записаны в %1").arg(folder_));
    return false;
  }
  QString error;
  auto description = ReadChart(QDir(folder_).filePath(QString::fromLatin1(kChartSettingsFile)), &error);
  if (!description) {
    vgui::ShowError(error);
    return false;
  }
  description_ = std::move(*description);
  // QChartView does not delete the chart it is replacing, so the old one is remembered and
  // deleted, but only after the new one has taken its place.
  QChart* old = view_->chart();
  view_->setChart(DrawChart(description_));
  delete old;
  // The period buttons of the settings.
  while (QLayoutItem* item = periods_->takeAt(0)) {
    // Taking an item out of a layout leaves its widget alive, so both are deleted. The stretch at
    // the end has no widget, and deleting null does nothing.
    delete item->widget();
    delete item;
  }
  for (int i = 0; i < static_cast<int>(description_.periods.size()); ++i) {
    auto* b = new QPushButton(description_.periods[static_cast<size_t>(i)].title, this);
    b->setObjectName(QStringLiteral("Period%1").arg(i));
    // The button keeps an index into description_.periods, not the period itself. This holds
    // because buttons and description are replaced together in this method.
    connect(b, &QPushButton::clicked, this, [this, i] { Zoom(i); });
    periods_->addWidget(b);
  }
  periods_->addStretch(1);
  return true;
}

// Moves only the time axis; the value axis keeps the range DrawChart gave it. If the last point is
// at 10:00, the hour button shows 09:00 to 10:00.
void ChartWindow::Zoom(int index) {
  if (index < 0 || index >= static_cast<int>(description_.periods.size())) return;
  auto* axis = qobject_cast<QDateTimeAxis*>(view_->chart()->axes(Qt::Horizontal).value(0));
  if (axis == nullptr) return;
  qint64 first = std::numeric_limits<qint64>::max(), last = std::numeric_limits<qint64>::min();
  for (const ChartGraph& g : description_.graphs) {
    for (const ChartPoint& p : g.points) {
      first = std::min(first, p.ms);
      last = std::max(last, p.ms);
    }
  }
  // Without any points there is no last time to count back from, so the axis stays as it is.
  // Events are not considered here.
  if (first > last) return;
  auto [from, to] = PeriodRange(description_.periods[static_cast<size_t>(index)], first, last);
  // When all points share one time, the range would be empty, so it is widened to one minute, as
  // DrawChart does.
  if (to <= from) to = from + 60 * 1000;
  axis->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
}

}  // namespace quarvis
