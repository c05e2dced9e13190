// A job's XML document as the job document editor keeps it: loaded from the job document file (a
// new query document when the file is missing or no XML), re-indented and saved back; the
// selection taken out of it at the start of a selection pass (devices by serial number with
// their parameters' memory indexes), and the chosen parameters put back in.
#pragma once

#include <libxml/tree.h>

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vjobdoc {

// One device of a selection as the document names it.
struct SelectedDevice {
  QString serial;
  std::vector<int> meminds;
};

// A chosen parameter as the configuration describes it.
struct ChosenParameter {
  int memind = 0;
  QString serial, device_name, name;
  int period = 0;
  int dev_id = 0;  // TB_Devices.DevId (the document does not hold it)
};

class JobDocument {
 public:
  JobDocument();
  ~JobDocument();
  JobDocument(const JobDocument&) = delete;
  JobDocument& operator=(const JobDocument&) = delete;

  // Loads the file (or builds the new document when it cannot be loaded as XML), re-indents it
  // and saves it back to the file. True when the file held a document; false for a new one.
  bool Load(const QString& file);
  // Reads the file as it stands and writes nothing: true with the document, or false with the
  // reason (no such file, unreadable, too large, not XML) and the document left as it was.
  bool Read(const QString& file, QString* error);
  // Replaces the document with the new one.
  void MakeNew();
  // Writes the document, re-indented, in UTF-8. False when the file cannot be written.
  bool Save(const QString& file) const;
  QString Text() const;

  xmlDocPtr doc() const { return doc_; }
  xmlNodePtr root() const { return xmlDocGetRootElement(doc_); }
  int Kind() const;
  // The "select" element below the root's first child; nullptr when the document has none.
  xmlNodePtr SelectNode() const;
  // The root's "serverto": nothing when absent (an empty value is a value).
  std::optional<QString> ServerTo() const;
  void SetServerTo(const QString& server);

  // Empties the selection and returns what it held, with a copy of the selection as it was. A
  // "memind" that is not a decimal number stops it: the text of the error, nothing taken.
  struct Taken {
    std::vector<SelectedDevice> devices;
    QString error;
    std::shared_ptr<xmlNode> original;  // the "select" element as it was (a copy of no document)
  };
  Taken TakeSelection();
  // After a choice in the tree: puts back the entries of `original` that the choice left as they
  // were (`unshown`: devices named without parameters, which stand for all of them, and the
  // parameters the configuration lacks), each as it was; a device named whole stays whole even
  // when parameters of it were chosen. The devices, and the parameters of each, keep the order
  // `original` gave them; new ones follow.
  void KeepUnshown(const xmlNode* original, const std::vector<SelectedDevice>& unshown);
  // Adds a chosen parameter (its device found by serial number, the parameter by memind) and
  // returns its device element.
  xmlNodePtr AddParameter(int oid, const ChosenParameter& p);

 private:
  // The "select" element, made below the root's first element when the document has none.
  xmlNodePtr MakeSelectNode();

  xmlDocPtr doc_ = nullptr;
};

}  // namespace vjobdoc
