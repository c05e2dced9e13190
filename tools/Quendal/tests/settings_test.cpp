// The settings document on both engines: built from the configuration when missing; a file that
// is not XML or holds a number that is none kept as .bak and replaced, the operator told; objects
// the configuration no longer holds left out and named while the rest is shown; the list held
// at 60,000 rows.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "components/tests/support/qstring_print.h"
#include "tools/Quendal/settings_document.h"
#include "tools/Quendal/tests/quendal_fixture.h"

namespace quendal::testkit {
namespace {

// Drives LoadSettings through the states a settings file can be in: missing, unreadable, partly
// outdated and over-full. Each test first puts the file into its state inside the fixture's data
// folder, loads it, then compares the returned rows, the rebuilt flag, the messages and, where the
// file matters, the bytes left on disk. The text below is what a rebuild must write, compared byte
// for byte by the missing and the unreadable cases, so attribute order, indentation and the final
// newline all count.
const char* const kBuilt =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<volmoraxml>\n"
    "  <query>\n"
    "    <select>\n"
    "      <device serialnumb=\"0812345\" devid=\"1\" name=\"Счётчик 1\">\n"
    "        <par memind=\"10\" objid=\"10\" name=\"А+ 30 мин\" period=\"1800\"/>\n"
    "        <par memind=\"11\" objid=\"11\" name=\"А+ сутки\" period=\"1\"/>\n"
    "      </device>\n"
    "      <device serialnumb=\"0812346\" devid=\"2\" name=\"Счётчик 2\">\n"
    "        <par memind=\"40\" objid=\"40\" name=\"Напряжение\" period=\"1800\"/>\n"
    "      </device>\n"
    "      <device serialnumb=\"\" devid=\"0\" name=\"\">\n"
    "        <par memind=\"0\" objid=\"20\" name=\"Сумма\" period=\"1\"/>\n"
    "        <par memind=\"5\" objid=\"21\" name=\"Потерянный\" period=\"1\"/>\n"
    "      </device>\n"
    "    </select>\n"
    "  </query>\n"
    "</volmoraxml>\n";

// A file that cannot be opened reads as empty, so a missing settings or .bak file shows up as a
// failed comparison with the expected text.
QByteArray Read(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder is made first because QFile does not create it. The assertion leaves only this
// helper, not the calling test. The bytes reach the disk when f is closed on return, before the
// caller loads the file.
void Write(const QString& file, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The prefix keeps devices and parameters with equal ids apart, and the order of the rows is kept,
// so comparing two lists checks order as well: device 1 followed by parameter 10 gives "D1",
// "P10".
QStringList Names(const Settings& s) {
  QStringList out;
  for (const Obj& o : s.rows) out << (o.device ? QStringLiteral("D%1").arg(o.id) : QStringLiteral("P%1").arg(o.id));
  return out;
}

class SettingsDocument : public QuendalDbTest {
 protected:
  QString File() const { return DataPath() + QStringLiteral("/Settings/Quendal.xml"); }
};
VOLMORA_ON_BOTH_ENGINES(SettingsDocument);

// The rows of kBuilt in file order, each device ahead of its parameters. D0 heads the parameters
// without a device, at index 5, and P10 is at index 1; the checks by index rely on this.
const QStringList kAllRows = {QStringLiteral("D1"), QStringLiteral("P10"), QStringLiteral("P11"), QStringLiteral("D2"),
                              QStringLiteral("P40"), QStringLiteral("D0"),  QStringLiteral("P20"), QStringLiteral("P21")};

TEST_P(SettingsDocument, AMissingFileIsBuiltFromTheConfiguration) {
  // The result is ignored, since the file may not be there in the first place.
  QFile::remove(File());
  Settings s = LoadSettings(File());
  EXPECT_TRUE(s.rebuilt);
  EXPECT_TRUE(s.messages.isEmpty()) << s.messages.join("|").toStdString();
  EXPECT_EQ(Read(File()).toStdString(), kBuilt);
  EXPECT_EQ(Names(s), kAllRows);
  EXPECT_EQ(s.rows[1].period, 1800);
  EXPECT_EQ(s.rows[1].name, QStringLiteral("А+ 30 мин"));
  EXPECT_EQ(s.rows[0].name, QStringLiteral("Счётчик 1"));
  // The parameters without a device (computed, or their device gone) stand apart at the end.
  EXPECT_EQ(s.rows[5].name, QStringLiteral("Параметры без устройства"));
  EXPECT_TRUE(s.server.isEmpty());
  // Read again, the file stands as it is.
  s = LoadSettings(File());
  // The second load reads what the first one wrote, so this also proves that the reader accepts a
  // freshly built file.
  EXPECT_FALSE(s.rebuilt);
  EXPECT_EQ(Names(s), kAllRows);
}

TEST_P(SettingsDocument, AnUnreadableFileIsKeptAndReplaced) {
  // The reason is only a fragment looked for in the message. In the last case the period attribute
  // is absent altogether, and it is reported like an empty text that is not a number.
  struct Case {
    const char* what;
    const char* text;
    const char* reason;
  } cases[] = {
      {"not XML", "<volmoraxml><query><select>", "не XML"},
      {"no select", "<volmoraxml><query/></volmoraxml>", "нет элемента select"},
      {"a device id that is no number",
       "<volmoraxml><query><select><device serialnumb=\"1\" devid=\"x1\" name=\"a\"/></select></query></volmoraxml>",
       "devid=\"x1\" не число"},
      {"a period that is no number",
       "<volmoraxml><query><select><device serialnumb=\"1\" devid=\"1\" name=\"a\">"
       "<par memind=\"10\" objid=\"10\" name=\"b\"/></device></select></query></volmoraxml>",
       "period=\"\" не числа"},
  };
  // The cases share one file, so from the second pass on a .bak of the previous case already
  // exists. The check of its text therefore also shows that a new copy replaces the older one.
  for (const Case& c : cases) {
    Write(File(), c.text);
    Settings s = LoadSettings(File());
    EXPECT_TRUE(s.rebuilt) << c.what;
    // Stops here on a wrong count, because the next lines index the first message.
    ASSERT_EQ(s.messages.size(), 1) << c.what;
    EXPECT_TRUE(s.messages[0].contains(QString::fromUtf8(c.reason))) << c.what << ": " << s.messages[0].toStdString();
    EXPECT_TRUE(s.messages[0].contains(File() + QStringLiteral(".bak"))) << c.what;
    EXPECT_EQ(Read(File() + QStringLiteral(".bak")).toStdString(), c.text) << c.what;
    EXPECT_EQ(Read(File()).toStdString(), kBuilt) << c.what;
    EXPECT_EQ(Names(s), kAllRows) << c.what;
  }
}

// Covers both ways an object can be gone: parameter 999 under a device that still exists, and
// device 77 together with its parameter 998. Parameter 11 is in the configuration but not in this
// file, and the expected rows show that it is not added.
TEST_P(SettingsDocument, ObjectsThatNoLongerExistAreNamedAndTheRestShown) {
  const QByteArray text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<volmoraxml><query><select>"
      "<device serialnumb=\"0812345\" devid=\"1\" name=\"Счётчик 1\">"
      "<par memind=\"10\" objid=\"10\" name=\"А+ 30 мин\" period=\"1800\"/>"
      "<par memind=\"12\" objid=\"999\" name=\"Удалённый\" period=\"1800\"/></device>"
      "<device serialnumb=\"555\" devid=\"77\" name=\"Снятый счётчик\">"
      "<par memind=\"1\" objid=\"998\" name=\"Его параметр\" period=\"1800\"/></device>"
      "<device serialnumb=\"0812346\" devid=\"2\" name=\"Счётчик 2\">"
      "<par memind=\"40\" objid=\"40\" name=\"Напряжение\" period=\"1800\"/></device>"
      "</select></query></volmoraxml>\n";
  Write(File(), text);
  Settings s = LoadSettings(File());
  // Objects that are gone do not make the file unreadable, so it is not rebuilt.
  EXPECT_FALSE(s.rebuilt);
  EXPECT_EQ(Names(s), (QStringList{QStringLiteral("D1"), QStringLiteral("P10"), QStringLiteral("D2"), QStringLiteral("P40")}));
  ASSERT_EQ(s.messages.size(), 1);
  EXPECT_EQ(s.messages[0], QStringLiteral("Объекты файла настроек, которых нет в конфигурации, не показаны:\n"
                                          "параметр [999] Удалённый\nпараметр [998] Его параметр\n"
                                          "устройство [77] Снятый счётчик"));
  EXPECT_EQ(Read(File()), text);  // the operator's own selection stays in the file
}

TEST_P(SettingsDocument, TheListHoldsAtMost60000Rows) {
  QByteArray text = "<volmoraxml><query><select><device serialnumb=\"0812345\" devid=\"1\" name=\"Счётчик 1\">";
  // The device takes a row too, so the file asks for 60,001 rows, one over the limit. The same
  // parameter is repeated throughout, and reaching the full count shows that duplicates are not
  // merged.
  for (int i = 0; i < kMaxRows; ++i) text += "<par memind=\"10\" objid=\"10\" name=\"p\" period=\"1800\"/>";
  text += "</device></select></query></volmoraxml>";
  Write(File(), text);
  Settings s = LoadSettings(File());
  EXPECT_EQ(s.rows.size(), static_cast<size_t>(kMaxRows));
  ASSERT_EQ(s.messages.size(), 1);
  EXPECT_TRUE(s.messages[0].contains(QStringLiteral("60000"))) << s.messages[0].toStdString();
}

}  // namespace
}  // namespace quendal::testkit
