// What the configurator's pages store in their own forms: the tariff's 48 half-hour slots, the
// job schedule's moments (day index and second of the day), the job's repeat period, the job
// operations, the modem usage types with the page layout each one asks for, and the name of the
// job document file.
#pragma once

#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>

namespace stavlin::config {

// ---- Tariffs ----
// The selector of one interval; a to-time of 00:00 stands for the end of the day.
QString TariffSelector(QTime from, QTime to);
// The first run of '1' of a selector as an interval (00:00-00:00 for none; to 00:00 when the run
// reaches midnight). Only the first 48 characters count.
void TariffInterval(const QString& selector, QTime& from, QTime& to);
// True when the selector holds more than one run of '1' (the pickers show its first run only).
bool TariffHasSeveralRuns(const QString& selector);
// The interval check before a tariff is saved.
bool TariffIntervalValid(QTime from, QTime to);

// ---- Job schedule ----
// A moment of the schedule: the day index (weekday 0 Monday, or day of the month - 1) and the
// time of day, stored as day * 86400 + second of the day.
struct Moment {
  int day = 0;
  QTime time{0, 0};
  int32_t Encoded() const;
  static Moment Decode(int32_t value);
};
// The repeat period in whole minutes (0 when repeating is off) and back to the picker's time.
int32_t RepeatMinutes(bool repeat, QTime every);
QTime RepeatPickerTime(int32_t minutes);
// The repeat window's end must lie after the start when the job repeats.
bool RepeatEndValid(bool repeat, const Moment& start, const Moment& stop);
// The items of the day boxes for a mode (0 daily: none, 1 weekly, 2 monthly) and their hint.
QStringList DayItems(int mode);
QString DayHint(int mode);
// The job operations, by XmlAction.
QStringList ActionCaptions();
inline constexpr int kPollAction = 5;
QStringList StartModeCaptions();

// ---- Modems ----
// The usage type's box position from the stored letter (either case; empty is 'N'; unknown 0).
int UsagePosition(const QString& usage_type);
QChar UsageLetter(int position);
QStringList UsageCaptions();
// What a usage type shows of the modem page.
struct ModemLayout {
  bool init_visible = true;
  QString init_label;
  bool port_visible = true;
  QString port_label;
  bool speed_visible = true, speed_enabled = true;
  bool limits_visible = true;
  bool flow_visible = false, dial_visible = false, frame_visible = false;
};
ModemLayout ModemInf(int position);
// Box positions from stored texts: flow control, frame, dialling.
int FlowPosition(const QString& flow);
int FramePosition(const QString& frame);
int DialPosition(const QString& mode);
QStringList FlowCaptions();
QStringList FrameCaptions();
QStringList DialCaptions();

// ---- Other texts ----
// "Jb" with the UTC day, hour, minute, second and milliseconds, ".xml", in `folder`.
QString JobDocumentFileName(const QString& folder, int day, int hour, int minute, int second, int ms);
// A poll result as the device page lists it: "OK" for 1, else the shortest general form.
QString PollResultText(double value);
// "created / changed", each "--" when 0, else local date and time.
QString CreatedChangedText(uint32_t created, uint32_t changed);

}  // namespace stavlin::config
