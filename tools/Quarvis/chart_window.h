// The chart window (TFlash) of the trend viewer: at every activation, and on "Обновить", it reads
// the charted parameters and their devices' events, writes the chart's two files into the
// pattern folder (chart_files.h) and draws the chart from those files (chart_source.h,
// chart_drawing.h). Below the chart: the event levels to show, the graph type, "Обновить" (marked
// while a choice waits for it), and the thinning with its percentage; a bar of period buttons
// zooms to the last hour, day, month or year, or to everything, and a rubber band to any stretch.
#pragma once

#include <QDialog>
#include <vector>

#include "tools/Quarvis/chart_files.h"
#include "tools/Quarvis/chart_source.h"
#include "tools/Quarvis/listed_parameters.h"

class QButtonGroup;
class QCheckBox;
class QChartView;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace vgui {
class TFloatSpinEdit;
}

namespace quarvis {

class ChartWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ChartWindow(QWidget* parent = nullptr);

  // The parameters to chart (their first 64), the site name for the caption and the pattern
  // folder the files go to.
  void SetChart(std::vector<objinf> parameters, const QString& site, const QString& folder);
  // Reads, writes the files and draws: false (after the error box) when the databases or the
  // files fail.
  bool Rebuild();
  // Zooms to the period button `index`.
  void Zoom(int index);

  ChartOptions Options() const;
  const ChartDescription& Description() const { return description_; }
  QChartView* View() const { return view_; }
  QCheckBox* Level1() const { return cb1_; }
  QCheckBox* Level2() const { return cb2_; }
  QButtonGroup* Types() const { return types_; }
  QPushButton* RefreshButton() const { return refresh_; }
  QCheckBox* Thinning() const { return thin_; }
  vgui::TFloatSpinEdit* Percent() const { return percent_; }
  QLabel* Kept() const { return kept_; }
  // Whether a choice waits for "Обновить".
  bool Marked() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Mark(bool on);

  std::vector<objinf> parameters_;
  QString site_, folder_;
  ChartDescription description_;
  QChartView* view_;
  QHBoxLayout* periods_;
  QCheckBox* cb1_;
  QCheckBox* cb2_;
  QButtonGroup* types_;
  QPushButton* refresh_;
  QCheckBox* thin_;
  vgui::TFloatSpinEdit* percent_;
  QLabel* kept_;
};

}  // namespace quarvis
