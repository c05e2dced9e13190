// A job's document: the new document for a missing or broken file, re-indenting on load, the
// selection taken out and parameters put back keyed by serial number and memory index.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "components/jobdoc/job_document.h"
#include "components/jobdoc/xml_helpers.h"

namespace vjobdoc {
namespace {

// Runs JobDocument against files in a temporary directory and against trees built in memory. The
// two helpers here move raw bytes without going through the class, so the tests can compare
// exactly what it leaves on disk. The file tests cover Load, which rewrites its file, and Read,
// which must not; the last test follows a selection in and out of the tree. A failed assertion in
// Write ends only Write, not the test that called it.
void Write(const QString& file, const QByteArray& bytes) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A missing file and an empty one both give no bytes, so a test that must tell them apart also
// asks QFile::exists.
QByteArray Read(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(JobDocument, NewDocumentForAMissingOrBrokenFile) {
  QTemporaryDir dir;
  // The empty entry stands for a missing file: the file of the previous round is removed and
  // nothing is written in its place. The other two exist but do not parse, the last because <b> is
  // never closed.
  for (const QByteArray& content : {QByteArray(), QByteArray("not xml at all"), QByteArray("<a><b></a>")}) {
    QString file = dir.filePath(QStringLiteral("Jb.xml"));
    QFile::remove(file);
    if (!content.isEmpty()) Write(file, content);
    JobDocument doc;
    EXPECT_FALSE(doc.Load(file));
    EXPECT_EQ(doc.Kind(), 1);
    QByteArray saved = Read(file);
    EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << saved.constData();
    // The attributes are expected in the order in which MakeNew sets them.
    EXPECT_TRUE(saved.contains("<query from=\"DAY2\" to=\"CURRENT\" finfo=\"1\" fsmart=\"1\" fdebug=\"0\">"))
        << saved.constData();
    EXPECT_TRUE(saved.contains("<select/>"));
    ASSERT_NE(doc.SelectNode(), nullptr);
    // A new document has its "select" from the start, but with nothing in it.
    EXPECT_EQ(doc.SelectNode()->children, nullptr);
  }
}

// Read takes a file as it stands: a file that is not a job document is reported and left alone.
TEST(JobDocument, ReadWritesNothing) {
  QTemporaryDir dir;
  QString file = dir.filePath(QStringLiteral("Jb.xml"));
  struct Case {
    const char* content;  // nullptr: no file
    bool read;
    const char* reason;
  } cases[] = {
      {nullptr, false, "не найден"},
      {"not xml at all", false, "не является XML-документом"},
      {"<a><b></a>", false, "строка 1"},
      {"", false, "не является XML-документом"},
      {"<volmoraxml><data/></volmoraxml>", true, ""},
  };
  for (const Case& c : cases) {
    QFile::remove(file);
    // Unlike in the Load test, an empty string here does create a file, one of zero bytes; only a
    // null pointer means no file.
    if (c.content != nullptr) Write(file, c.content);
    JobDocument doc;
    QString error;
    EXPECT_EQ(doc.Read(file, &error), c.read) << c.content;
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
    // A fresh JobDocument is of kind 1 and the one readable case is of kind 3, so the kind shows
    // whether the tree was swapped.
    EXPECT_EQ(doc.Kind(), c.read ? 3 : 1) << c.content;  // a failed read keeps the document it had
    EXPECT_EQ(QFile::exists(file), c.content != nullptr);
    if (c.content != nullptr) {
      // Equal bytes also show that the document was not indented again on disk.
      EXPECT_EQ(Read(file), QByteArray(c.content));
    }
  }
}

TEST(JobDocument, LoadReindentsAndKeepsTheContent) {
  QTemporaryDir dir;
  QString file = dir.filePath(QStringLiteral("Jb.xml"));
  // Written without any blanks between elements, so the indentation found afterwards can only come
  // from the save.
  Write(file, "<volmoraxml serverto=''><query from='DAY1'><select><device serialnumb='0812345' name='С1'>"
              "<par memind='10'/></device></select></query></volmoraxml>");
  JobDocument doc;
  EXPECT_TRUE(doc.Load(file));
  QByteArray saved = Read(file);
  // Two spaces per level put "query" at 2, "select" at 4 and "device" at 6; the single quotes come
  // back as double ones.
  EXPECT_TRUE(saved.contains("\n  <query from=\"DAY1\">\n    <select>\n      <device")) << saved.constData();
  ASSERT_TRUE(doc.ServerTo().has_value());
  EXPECT_TRUE(doc.ServerTo()->isEmpty());
}

TEST(JobDocument, SelectionOutAndParametersIn) {
  JobDocument doc;
  // The braces fill memind, serial, device name, name and period in that order; dev_id keeps its
  // default of 0. The argument before them is the object id, which becomes "objid".
  doc.AddParameter(10, {10, QStringLiteral("0812345"), QStringLiteral("Счётчик 1"), QStringLiteral("А+"), 1800});
  doc.AddParameter(32, {7, QStringLiteral("0812346"), QStringLiteral("Счётчик 2"), QStringLiteral("Ток"), 0});
  doc.AddParameter(11, {11, QStringLiteral("0812345"), QStringLiteral("Счётчик 1"), QStringLiteral("А+ сутки"), 1});
  // Repeats the first call, so four calls must leave three parameters.
  doc.AddParameter(10, {10, QStringLiteral("0812345"), QStringLiteral("Счётчик 1"), QStringLiteral("А+"), 1800});
  QString text = doc.Text();
  EXPECT_EQ(text.count(QStringLiteral("<device ")), 2);
  EXPECT_EQ(text.count(QStringLiteral("<par ")), 3);
  // The third call returned to the first device, which keeps its place ahead of the second.
  EXPECT_LT(text.indexOf(QStringLiteral("0812345")), text.indexOf(QStringLiteral("0812346")));
  EXPECT_TRUE(text.contains(QStringLiteral("<par memind=\"10\" objid=\"10\" period=\"1800\" name=\"А+\"/>")))
      << text.toStdString();

  JobDocument::Taken taken = doc.TakeSelection();
  ASSERT_TRUE(taken.error.isEmpty());
  ASSERT_EQ(taken.devices.size(), 2u);
  EXPECT_EQ(taken.devices[0].serial, QStringLiteral("0812345"));
  // Each device keeps its parameters in the order they were added, and the repeated 10 appears
  // once.
  EXPECT_EQ(taken.devices[0].meminds, (std::vector<int>{10, 11}));
  EXPECT_EQ(taken.devices[1].meminds, (std::vector<int>{7}));
  EXPECT_EQ(doc.SelectNode()->children, nullptr);

  doc.AddParameter(10, {0x7fff, QStringLiteral("x"), {}, {}, 0});
  // The selection was just emptied, so the parameter added above is the only "par" to be found.
  xmlNodePtr par = FindNodeByName(doc.root(), "par");
  // "12a" starts with digits but is no whole number, so TakeSelection has to stop at it.
  xmlSetProp(par, reinterpret_cast<const xmlChar*>("memind"), reinterpret_cast<const xmlChar*>("12a"));
  JobDocument::Taken bad = doc.TakeSelection();
  EXPECT_FALSE(bad.error.isEmpty());
  EXPECT_NE(doc.SelectNode()->children, nullptr);  // nothing taken
}

}  // namespace
}  // namespace vjobdoc
