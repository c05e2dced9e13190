// The CSV and workbook exports (see exports.h).
#include "tools/Quarvis/exports.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "common/base/textcode.h"
#include "components/data/tvolmora.h"
#include "components/widgets/format_settings.h"
#include "platform/com/variant.h"
#include "platform/os/process.h"
#include "report_generator/spreadsheet/cell_names.h"
#include "report_generator/spreadsheet/office_options.h"
#include "report_generator/spreadsheet/office_process.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "tools/Quarvis/time_merge.h"
#include "tools/Quarvis/time_texts.h"

namespace quarvis {
namespace {

// The archive series of the first kExportLimit parameters, each over its own span.
struct ExportSeries {
  // Owns the series; the bare pointers in `series` refer to these objects. Growing the vector
  // moves only the unique_ptrs, so the pointers stay valid while this struct lives.
  std::vector<std::unique_ptr<ArchiveSeries>> owned;
  std::vector<MergeSeries*> series;
  ExportSeries(const std::vector<objinf>& parameters, ArchiveConnections& archive) {
    // The same limit as in both exports, and no parameter is skipped, so value k of a merged row
    // belongs to parameter k.
    for (size_t k = 0; k < parameters.size() && k < kExportLimit; ++k) {
      const objinf& p = parameters[k];
      owned.push_back(std::make_unique<ArchiveSeries>(std::make_unique<ArchiveReader>(
          archive.For(p.Server), p.ObjId, p.TimeFrom, p.TimeTo, PeriodSeconds(p.Period))));
      series.push_back(owned.back().get());
    }
  }
};

constexpr int kBlockRows = 1000;  // workbook rows written in one call

}  // namespace

QString ExportFileName(const QString& extension) { return QStringLiteral("Data_") + FileStamp() + extension; }

void WriteCsv(const QString& file, const std::vector<objinf>& parameters, ArchiveConnections& archive) {
  // The absolute path gives a bare file name a folder to test as well. Testing it first lets the
  // message name the missing folder.
  const QString folder = QFileInfo(file).absolutePath();
  if (!QFileInfo(folder).isDir()) {
    throw std::runtime_error(QStringLiteral("Папка %1 не найдена: файл %2 не записан")
                                 .arg(QDir::toNativeSeparators(folder), QFileInfo(file).fileName())
                                 .toStdString());
  }
  // QSaveFile collects the output aside and replaces the target only in commit(). A database
  // exception on the way out leaves an existing file as it was.
  QSaveFile out(file);
  // Builds the exception when called, so it carries the error text of the step that has just
  // failed.
  auto failed = [&out, &file] {
    return std::runtime_error(QStringLiteral("Файл %1 не записан: %2").arg(file, out.errorString()).toStdString());
  };
  if (!out.open(QIODevice::WriteOnly)) throw failed();
  auto line = [&out](const QString& text) {
    // The file is opened without the Text flag, so the CR LF is added by hand and is the same on
    // every platform.
    const std::string bytes = vcommon::Utf8ToCp1251(text.toStdString()) + "\r\n";
    // The result needs no check here: QSaveFile remembers a failed write and commit() then returns
    // false.
    out.write(bytes.data(), static_cast<qint64>(bytes.size()));
  };
  const size_t n = std::min(parameters.size(), kExportLimit);
  QString header = QStringLiteral("Дата");
  for (size_t k = 0; k < n; ++k) {
    // The number, counted from 1, ties this line to its column in the header, where the name is
    // not repeated.
    line(QStringLiteral("(%1) %2").arg(k + 1).arg(parameters[k].Name));
    header += QStringLiteral(";%1").arg(k + 1);
  }
  line(header);
  ExportSeries series(parameters, archive);
  MergeByTime(series.series, {}, [&](uint32_t time, const std::vector<std::optional<double>>& values) {
    QString text = StampTime(time);
    for (const auto& v : values) {
      // The separator is written even when the value is missing, so later values keep their
      // columns: three parameters without the second give "time;v1;;v3".
      text += QLatin1Char(';');
      if (v) text += vgui::ValueText(*v, QLatin1Char(','));
    }
    line(text);
  });
  if (!out.commit()) throw failed();
}

int WriteWorkbook(vsheet::Spreadsheet& book, const std::vector<objinf>& parameters, ArchiveConnections& archive) {
  const int n = static_cast<int>(std::min(parameters.size(), kExportLimit));
  book.NewWorkbook();
  book.SetColumnWidth("A:A", 13);
  book.SetShrinkToFit("A:A", true);
  book.SetColumnWidth("B:Z", 11);
  book.SetShrinkToFit("B:Z", true);
  book.SetHorizontalAlignment("B:Z", vsheet::kAlignRight);
  for (int k = 0; k < n; ++k) {
    const objinf& p = parameters[static_cast<size_t>(k)];
    // Column A is kept for the times, so parameter 0 goes to B1 and parameter 1 to C1.
    const std::string cell = vsheet::CellAddr(1, k + 2);
    book.SetValue(cell, vauto::Variant::Str(
                            QStringLiteral("(%1)\n[%2] %3").arg(p.DevName).arg(p.ObjId).arg(p.Name).toStdString()));
    book.SetOrientation(cell, 90);
  }
  ExportSeries series(parameters, archive);
  // Rows go to the workbook a block at a time.
  std::vector<std::pair<uint32_t, std::vector<std::optional<double>>>> block;
  // Counts the value rows already handed over; it also places the next block and is the result.
  int written = 0;
  auto flush = [&] {
    // Nothing is pending when there were no rows at all or when their number is an exact multiple
    // of the block size; the closing flush must not then address an empty range.
    if (block.empty()) return;
    // One row per time and n + 1 columns, indexed from 0: the time in column 0, parameter k in
    // column k + 1.
    vauto::SafeArray values(0, static_cast<int32_t>(block.size()), 0, n + 1);
    for (size_t r = 0; r < block.size(); ++r) {
      const auto i = static_cast<int32_t>(r);
      values.At(i, 0) = vauto::Variant::Str(StampTime(block[r].first).toStdString());
      for (int k = 0; k < n; ++k) {
        const auto& v = block[r].second[static_cast<size_t>(k)];
        // A missing value and a NaN are treated alike: the element is not assigned.
        if (v && !std::isnan(*v)) values.At(i, k + 1) = vauto::Variant::R8(*v);
      }
    }
    // Row 1 holds the headings, hence the 2: the first block starts at row 2 and, after 1000 rows,
    // the second at row 1002.
    book.SetRangeValues(vsheet::RangeAddr(written + 2, 1, static_cast<int>(block.size()), n + 1), values);
    written += static_cast<int>(block.size());
    block.clear();
  };
  MergeByTime(series.series, {}, [&](uint32_t time, const std::vector<std::optional<double>>& values) {
    block.emplace_back(time, values);
    if (static_cast<int>(block.size()) == kBlockRows) flush();
  });
  // Sends the last, partly filled block: of 2500 rows, 1000 and 1000 have gone out during the
  // merge and 500 remain.
  flush();
  return written;
}

QString ShowWorkbook(const QString& file, const vsheet::OfficeOptions& options, int* shown) {
  // Set before the checks, so that each early return leaves 0 for "not shown".
  if (shown != nullptr) *shown = 0;
  const QString saved = QStringLiteral("Данные сохранены в %1").arg(file);
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as no display.
    return v != nullptr && *v != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return saved + QStringLiteral(" (нет дисплея, книга не открыта)");
  if (!vsheet::OfficeProcess::HasWindows(options.program)) {
    return saved + QStringLiteral(" (офис без окон, книга не открыта)");
  }
  std::string error;
  const pid_t pid = vsheet::ShowDetached(options, file.toStdString(), &error);
  if (pid < 0) return saved + QStringLiteral(" (книга не открыта: %1)").arg(QString::fromStdString(error));
  int status = 0;
  vos::PollProgram(pid, &status);  // reaped when the operator closes it
  if (shown != nullptr) *shown = static_cast<int>(pid);
  return {};
}

}  // namespace quarvis
