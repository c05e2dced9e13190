// The pages' own encodings (see encodings.h).
#include "shell/config/encodings.h"

#include <QDateTime>
#include <cmath>

#include "components/data/date_text.h"

namespace stavlin::config {
namespace {

// Converts between the coded texts and numbers that records store and the values that the pages'
// boxes and time pickers show. The functions keep no state, so the calls need no order. A decoder
// that returns a box position gives an index into the caption list of the same subject, and an
// unknown text falls back to position 0. The order of a caption list is therefore part of the
// stored format and must change together with its decoder.
constexpr int kSlots = 48;

int Minutes(QTime t) { return t.hour() * 60 + t.minute(); }

}  // namespace

// Slot k covers the half hour from minute k * 30. The start is rounded down and the end up, so a
// half hour touched only in part is set in full: 08:15 to 10:10 gives minutes 495 and 610, slots
// 16 to 20, which is 08:00 to 10:30.
QString TariffSelector(QTime from, QTime to) {
  QString out(kSlots, QLatin1Char('0'));
  int s = Minutes(from);
  // With an end of 0 the last slot would be -1 and nothing would be set; 1440 makes it 47. The
  // pair 00:00-00:00 thus selects the whole day.
  int e = to == QTime(0, 0, 0) ? 1440 : Minutes(to);
  int first = s / 30;
  int last = (e + 29) / 30 - 1;
  for (int k = first; k <= last && k < kSlots; ++k) out[k] = QLatin1Char('1');
  return out;
}

void TariffInterval(const QString& selector, QTime& from, QTime& to) {
  QString s = selector.left(kSlots);
  int a = s.indexOf(QLatin1Char('1'));
  if (a < 0) {
    from = to = QTime(0, 0);
    return;
  }
  from = QTime(0, 0).addSecs(a * 30 * 60);
  // Nothing before the first '1' can match "10", so this finds the last slot of the first run. For
  // slots 16 to 20 it is 20, and the end is 21 * 30 minutes, 10:30. No match means the run lasts
  // to the end of the selector.
  int c = s.indexOf(QStringLiteral("10"));
  to = c < 0 ? QTime(0, 0) : QTime(0, 0).addSecs((c + 1) * 30 * 60);
}

bool TariffHasSeveralRuns(const QString& selector) {
  QString s = selector.left(kSlots);
  int end = s.indexOf(QStringLiteral("10"));
  // The search goes on from the last '1' of the first run, past that character, so a single run is
  // not counted twice.
  return end >= 0 && s.indexOf(QLatin1Char('1'), end + 1) >= 0;
}

bool TariffIntervalValid(QTime from, QTime to) {
  const QTime midnight(0, 0, 0);
  // Equal times pass only as 00:00-00:00. An end before the start passes only when it is 00:00, so
  // 22:00-00:00 is accepted and 22:00-06:00 is refused.
  return (from != to || from == midnight) && (!(to < from) || to == midnight);
}

// Day 2 at 01:00 gives 2 * 86400 + 3600 = 176400. Milliseconds are dropped.
int32_t Moment::Encoded() const { return day * 86400 + time.msecsSinceStartOfDay() / 1000; }

Moment Moment::Decode(int32_t value) {
  // Division and remainder of a negative number would give a negative day and time.
  if (value < 0) value = 0;
  Moment m;
  m.day = value / 86400;
  m.time = QTime(0, 0).addSecs(value % 86400);
  return m;
}

int32_t RepeatMinutes(bool repeat, QTime every) {
  if (!repeat) return 0;
  // Rounds to the nearest minute: 00:01:30 becomes 2, while anything under 30 seconds becomes 0,
  // the value for no repeat.
  return static_cast<int32_t>(std::lround(every.msecsSinceStartOfDay() / 60000.0));
}

QTime RepeatPickerTime(int32_t minutes) {
  if (minutes <= 0) return QTime(0, 0);
  // The picker holds less than a day, so longer periods wrap: 1500 minutes shows as 01:00. The
  // 64-bit product cannot overflow.
  return QTime(0, 0).addSecs((static_cast<int64_t>(minutes) * 60) % 86400);
}

bool RepeatEndValid(bool repeat, const Moment& start, const Moment& stop) {
  return !repeat || stop.Encoded() > start.Encoded();
}

QStringList DayItems(int mode) {
  if (mode == 1) {
    return {QStringLiteral("Пн"), QStringLiteral("Вт"), QStringLiteral("Ср"), QStringLiteral("Чт"),
            QStringLiteral("Пт"), QStringLiteral("Сб"), QStringLiteral("Вс")};
  }
  QStringList days;
  if (mode == 2) {
    // The item's index is the day of the month less one, as Moment::day counts it.
    for (int d = 1; d <= 31; ++d) days << QString::asprintf("%2d", d);
  }
  return days;
}

QString DayHint(int mode) {
  if (mode == 1) return QStringLiteral("День недели");
  if (mode == 2) return QStringLiteral("Число месяца");
  return {};
}

QStringList ActionCaptions() {
  const QString sep = QStringLiteral("----------------------");
  // The separators take up positions 4 and 9, so that an index equals the stored XmlAction;
  // polling must stay at 5 (kPollAction).
  return {QStringLiteral("Экспорт данных"), QStringLiteral("Экспорт конфигурации"),
          QStringLiteral("Замена конфигурации"), QStringLiteral("Импорт данных"), sep,
          QStringLiteral("Опрос устройств"), QStringLiteral("Обновление данных"),
          QStringLiteral("Удаление данных"), QStringLiteral("Запуск программы"), sep,
          QStringLiteral("Экспорт данных (new)"), QStringLiteral("Архивирование БД")};
}

QStringList StartModeCaptions() {
  return {QStringLiteral("Ежедневно"), QStringLiteral("Еженедельно"), QStringLiteral("Ежемесячно")};
}

namespace {
// The index of a letter is also the index in UsageCaptions and the case number in ModemInf, so the
// three must keep the same order.
constexpr char kUsageLetters[] = "NMLRGPTU";
}

int UsagePosition(const QString& usage_type) {
  if (usage_type.isEmpty()) return 0;
  QChar c = usage_type.at(0).toUpper();
  for (int i = 0; i < 8; ++i) {
    if (c == QLatin1Char(kUsageLetters[i])) return i;
  }
  return 0;
}

QChar UsageLetter(int position) {
  return position >= 0 && position < 8 ? QLatin1Char(kUsageLetters[position]) : QLatin1Char('N');
}

QStringList UsageCaptions() {
  return {QStringLiteral("NULL modem"),  QStringLiteral("AT,GSM modem"), QStringLiteral("TCPIP (LAN)"),
          QStringLiteral("TCPIP (RAS)"), QStringLiteral("SMS modem"),    QStringLiteral("Модемный пул"),
          QStringLiteral("Windows TAPI"), QStringLiteral("UDP")};
}

ModemLayout ModemInf(int position) {
  ModemLayout l;
  const QString com = QStringLiteral("Номер COM-порта");
  const QString socket = QStringLiteral("Сокет (порт):");
  l.port_label = com;
  switch (position) {
    case 0:
      l.init_visible = false;
      l.flow_visible = l.frame_visible = true;
      break;
    case 1:
      l.init_label = QStringLiteral("Строка инициализации AT-модема");
      l.flow_visible = l.dial_visible = l.frame_visible = true;
      break;
    case 2:
    case 7:
      // These types address a socket, so the port field is relabelled and the speed stays visible
      // but disabled.
      l.init_label = QStringLiteral("IP-адрес");
      l.port_label = socket;
      l.speed_enabled = false;
      break;
    case 3:
      l.init_label = QStringLiteral("rasname,IPADDRESS=ip[,PHONENO=tel][,USER=usr,PASSWD=psw]");
      l.port_label = socket;
      l.speed_enabled = false;
      break;
    case 4:
      l.init_label = QStringLiteral("Строка инициализации GSM-модема");
      break;
    case 5:
    case 6:
      l.init_label = position == 5 ? QStringLiteral("Список модемов в формате @id1[,idN]")
                                   : QStringLiteral("Наименование модема");
      l.port_visible = l.speed_visible = l.limits_visible = false;
      l.port_label.clear();
      break;
    default:
      break;
  }
  return l;
}

int FlowPosition(const QString& flow) {
  QString f = flow.trimmed().toUpper();
  if (f == QLatin1String("XONXOFF")) return 1;
  if (f == QLatin1String("RTSCTS")) return 2;
  if (f == QLatin1String("RTSTOGGLE")) return 3;
  return 0;
}

int FramePosition(const QString& frame) {
  QString f = frame.trimmed().toUpper();
  if (f == QLatin1String("7E1")) return 1;
  if (f == QLatin1String("7O1")) return 2;
  return 0;
}

// Unlike flow and frame, the text is compared as it stands: "p" or " P" gives 0, tone.
int DialPosition(const QString& mode) { return mode == QLatin1String("P") ? 1 : 0; }

QStringList FlowCaptions() {
  return {QStringLiteral("NONE"), QStringLiteral("XONXOFF"), QStringLiteral("RTSCTS"), QStringLiteral("RTSToggle")};
}
QStringList FrameCaptions() { return {QStringLiteral("8N1"), QStringLiteral("7E1"), QStringLiteral("7O1")}; }
QStringList DialCaptions() { return {QStringLiteral("TONE"), QStringLiteral("PULSE")}; }

QString JobDocumentFileName(const QString& folder, int day, int hour, int minute, int second, int ms) {
  // Day 5, 07:08:09 and 45 ms give "Jb050708090045.xml". The month is not in the name, so a name
  // can come up again.
  return folder + QLatin1Char('/') + QString::asprintf("Jb%.2d%.2d%.2d%.2d%.4d.xml", day, hour, minute, second, ms);
}

QString PollResultText(double value) {
  // %g keeps six significant digits, so a value that rounds to 1 within them also reads "OK".
  QString text = QString::asprintf("%g", value);
  return text == QLatin1String("1") ? QStringLiteral("OK") : text;
}

QString CreatedChangedText(uint32_t created, uint32_t changed) {
  auto part = [](uint32_t mark) {
    if (mark == 0) return QStringLiteral("--");
    QDateTime t = QDateTime::fromSecsSinceEpoch(mark);
    if (!t.isValid()) return QStringLiteral("--");
    return vgui::DateTimeText(t.toLocalTime());
  };
  return part(created) + QStringLiteral(" / ") + part(changed);
}

}  // namespace stavlin::config
