// The XML document class: construction from its sources, saving, and libxml2's error handler.
#include "common/xml/zulxml.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "common/xml/xmlkeyindex.h"
#include "common/xml/xmlread.h"
#include "common/xml/zulxml_internal.h"
#include "platform/os/file_io.h"

namespace vcommon {

namespace {

constexpr size_t kReserveBytes = 100000;
constexpr int kLibxmlVersionNeeded = 20708;
constexpr size_t kMessageMax = 80;  // longer libxml2 messages are cut to this and "...\n"

// The runtime library's allocator for libxml2, before anything else uses it.
zulxml_ini g_zulxml_ini;

// Memory kept back for the error path: one block per thread, shared by the thread's documents,
// given back when libxml2 runs out and taken again by the next document made on the thread.
// (One block per document would make every construction after a large document was freed pay
// for the allocator sweeping the freed nodes.)
struct Reserve {
  void* block = nullptr;
  ~Reserve() { xmlFree(block); }
};
thread_local Reserve t_reserve;

// Does nothing while the thread still holds its block. A failed allocation leaves NULL, so the
// next document made on the thread tries again.
void TakeReserve() {
  if (t_reserve.block == nullptr) t_reserve.block = xmlMalloc(kReserveBytes);
}

void GiveBackReserve() {
  xmlFree(t_reserve.block);
  t_reserve.block = nullptr;
}

int WriteToMem(void* context, const char* bytes, int length) {
  // libxml2's output callback: the full length means success and -1 a write error, which SaveToMem
  // learns of from xmlSaveClose.
  return MemAdd(static_cast<mem*>(context), bytes, static_cast<size_t>(length)) ? length : -1;
}

// The buffer belongs to the caller and outlives the save, so there is nothing to close.
int CloseNothing(void*) { return 0; }

}  // namespace

zulxml_ini::zulxml_ini() {
  // Must come before libxml2 allocates anything: a block taken from one allocator and freed by
  // another would corrupt the heap.
  xmlMemSetup(::free, ::malloc, ::realloc, ::strdup);
  xmlInitParser();
}

// ---- Shared pieces ---------------------------------------------------------------------------

ZulxmlErrorScope::ZulxmlErrorScope(zulxml* doc)
    : doc_(doc), prev_(xmlGenericError), prev_context_(xmlGenericErrorContext) {
  // The document travels as the handler's context, which is how ErrorHandler finds where to
  // collect messages. The previous handler and context come back in the destructor, so scopes may
  // nest.
  xmlSetGenericErrorFunc(doc, &zulxml::ErrorHandler);
}

ZulxmlErrorScope::~ZulxmlErrorScope() { xmlSetGenericErrorFunc(prev_context_, prev_); }

// Turns an out-of-memory condition noted by ErrorHandler into an exception once libxml2 has
// returned. It is a call of its own because a destructor must not throw. The flag is cleared
// first, so that one failure is thrown once.
void ZulxmlErrorScope::Finish() {
  if (!doc_->out_of_memory_) return;
  doc_->out_of_memory_ = false;
  ThrowXmlText(doc_->oom_text_);
}

void ThrowXmlText(const char* text) { throw XmlError(text != nullptr && *text != '\0' ? text : "XML error"); }

// ---- Error handler ---------------------------------------------------------------------------

void zulxml::ErrorHandler(void* context, const char* format, ...) {
  auto* self = static_cast<zulxml*>(context);
  if (self == nullptr) return;
  char message[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  self->AddError(message, true);
  // Out of memory inside libxml2: give back the reserve so the error path can run, and leave
  // the throw to the operation once libxml2 has returned.
  void* probe = xmlMalloc(1000);
  // A small allocation that succeeds means an ordinary error, already recorded above; only a
  // failed one is treated as memory running out.
  if (probe != nullptr) {
    xmlFree(probe);
    return;
  }
  GiveBackReserve();
  // Only noted here: an exception must not pass through libxml2's C frames, which would leave its
  // state half changed.
  self->out_of_memory_ = true;
  size_t n = std::strlen(message);
  while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == ' ')) message[--n] = '\0';
  std::snprintf(self->oom_text_, sizeof self->oom_text_, "XML: out of memory (%.100s)", message);
}

void zulxml::AddError(const char* message, bool cut_long) {
  char cut[kMessageMax + 5];
  size_t n = std::strlen(message);
  // A message of 200 bytes becomes its first 80 and "...\n", 84 in all; `cut` has one more byte
  // for the terminator.
  if (cut_long && n > kMessageMax) {
    std::memcpy(cut, message, kMessageMax);
    std::memcpy(cut + kMessageMax, "...\n", 5);
    message = cut;
    n = kMessageMax + 4;
  }
  // A message that does not fit is dropped whole, so the collected text stays terminated; a
  // shorter one may still be added later.
  if (error_len_ + n >= sizeof error_ - 2) return;
  std::memcpy(error_ + error_len_, message, n + 1);
  error_len_ += n;
}

// ---- Construction ----------------------------------------------------------------------------

zulxml::zulxml() : index_(std::make_unique<XmlKeyIndex>()) {
  ZulxmlErrorScope scope(this);
  // The destructor does not run for an object whose constructor throws, so each constructor frees
  // the document itself through Release before passing the error on.
  try {
    Create(xmlNewDoc(BAD_CAST "1.0"), nullptr, "");
    scope.Finish();
  } catch (...) {
    Release();
    throw;
  }
}

zulxml::zulxml(xmlDocPtr document, const char* root_name)
    : index_(std::make_unique<XmlKeyIndex>()) {
  ZulxmlErrorScope scope(this);
  try {
    // The new object takes over the document given: Release or the destructor frees it, and the
    // caller must not.
    Create(document, root_name, document == nullptr ? "no XML document given" : "");
    scope.Finish();
  } catch (...) {
    Release();
    throw;
  }
}

zulxml::zulxml(mem* source, const char* root_name) : index_(std::make_unique<XmlKeyIndex>()) {
  ZulxmlErrorScope scope(this);
  try {
    OpenMem(source, root_name);
    scope.Finish();
  } catch (...) {
    Release();
    throw;
  }
}

zulxml::zulxml(const char* source, const char* root_name)
    : index_(std::make_unique<XmlKeyIndex>()) {
  ZulxmlErrorScope scope(this);
  try {
    // Only a text starting with "<?" is parsed as a document. Anything else, even "<a/>", is taken
    // for a file path.
    if (source != nullptr && std::strncmp(source, "<?", 2) == 0) {
      std::string error;
      Create(XmlParseMemory(source, std::strlen(source), &error), root_name, error);
    } else {
      OpenFile(source, root_name);
    }
    scope.Finish();
  } catch (...) {
    Release();
    throw;
  }
}

void zulxml::OpenFile(const char* path, const char* root_name) {
  // Set before the file is looked at, so a document begun for a missing file is later saved under
  // that path.
  SetTarget(path);
  struct stat st {};
  // No path, a missing file or an empty regular file starts a new document. Other stat failures,
  // such as a denied directory, go on to XmlParseFile, which reports the reason; `st` is zeroed,
  // so the size test is false for them.
  if (path == nullptr || *path == '\0' || (::stat(path, &st) != 0 && errno == ENOENT) ||
      (S_ISREG(st.st_mode) && st.st_size == 0)) {
    Create(xmlNewDoc(BAD_CAST "1.0"), root_name, "");
    return;
  }
  std::string error;
  Create(XmlParseFile(path, &error), root_name, error);
}

void zulxml::OpenMem(mem* source, const char* root_name) {
  source_ = Source::kMem;
  // Kept as the place to save to, not owned: the destructor may still write there, so the buffer
  // has to outlive this object.
  mem_ = source;
  if (source->data == nullptr || source->length == 0) {
    Create(xmlNewDoc(BAD_CAST "1.0"), root_name, "");
    return;
  }
  std::string error;
  Create(XmlParseMemory(source->data, source->length, &error), root_name, error);
}

void zulxml::Create(xmlDocPtr document, const char* root_name, const std::string& parse_error) {
  cp_ = "CP1251";
  modified_ = 0;
  // The destructor compares against this count, so a document made and dropped by cleanup code
  // during an unwinding can still be saved.
  uncaught_ = std::uncaught_exceptions();
  TakeReserve();
  xmlCheckVersion(kLibxmlVersionNeeded);
  if (root_name != nullptr) root_name_ = root_name;
  if (document == nullptr) {
    if (!parse_error.empty()) AddError(parse_error.c_str());
    // Prefers what libxml2 reported through the error scope, or the reason just added, to the
    // general text.
    ThrowXmlText(error_len_ > 0 ? error_ : "not an XML document");
  }
  // From here on the document is owned, and a throw below leads to Release, which frees it.
  doc_ = document;
  xmlNodePtr root = xmlDocGetRootElement(doc_);
  // The name is compared exactly, case included. A root with another name is freed with all its
  // content, and an empty element of the wanted name takes its place.
  if (root != nullptr &&
      std::strcmp(reinterpret_cast<const char*>(root->name), root_name_.c_str()) != 0) {
    xmlUnlinkNode(root);
    xmlFreeNode(root);
    root = nullptr;
  }
  if (root == nullptr) {
    root = xmlNewDocNode(doc_, nullptr, BAD_CAST root_name_.c_str(), nullptr);
    if (root == nullptr) ThrowXmlText(error_len_ > 0 ? error_ : "cannot make the root element");
    xmlDocSetRootElement(doc_, root);
  }
  root_ = root;
}

void zulxml::Release() noexcept {
  if (doc_ != nullptr) xmlFreeDoc(doc_);
  doc_ = nullptr;
  root_ = nullptr;
}

zulxml::~zulxml() {
  if (modified_ != 0 && source_ != Source::kNone) {
    const char* where = source_ == Source::kFile ? file_.c_str() : "a memory buffer";
    if (std::uncaught_exceptions() > uncaught_) {
      // A half-built document must not replace a good one.
      DebugMsg("zulxml: changes to %s not saved: an error is unwinding", where);
    } else {
      // An exception leaving a destructor would end the program, so a failed save is only logged.
      try {
        if (Save() < 0) DebugMsg("zulxml: %s not saved: %s", where, error_);
      } catch (const XmlError& e) {
        DebugMsg("zulxml: %s not saved: %s", where, e.what());
      } catch (...) {
        DebugMsg("zulxml: %s not saved", where);
      }
    }
  }
  index_.reset();  // its table before the document's many small nodes (see Reserve)
  if (doc_ != nullptr) xmlFreeDoc(doc_);
}

// ---- Saving ----------------------------------------------------------------------------------

void zulxml::SetTarget(const char* target) {
  mem_ = nullptr;
  if (target == nullptr || *target == '\0') {
    source_ = Source::kNone;
    file_.clear();
  } else {
    source_ = Source::kFile;
    file_ = target;
  }
}

int zulxml::Save() {
  if (source_ == Source::kNone) return 0;
  int result = source_ == Source::kFile ? SaveToFile() : SaveToMem();
  // A failed save leaves the document marked as changed, so a later Save or the destructor tries
  // again.
  if (result == 1) modified_ = 0;
  return result;
}

int zulxml::Save(uint32_t ms) {
  // `modified_` is both flag and tick, with 0 for unchanged. The answer is 1 also when nothing was
  // due and nothing was written.
  return modified_ != 0 && CheckTick_(modified_) > ms ? Save() : 1;
}

int zulxml::Save2File(const char* target, const char* encoding) {
  // Encoding and target stay set for later saves, the destructor's included; a NULL encoding keeps
  // the present one.
  if (encoding != nullptr) encoding_ = encoding;
  SetTarget(target);
  return Save();
}

int zulxml::Save2File(mem* target, const char* encoding) {
  if (encoding != nullptr) encoding_ = encoding;
  if (target == nullptr) {
    SetTarget(nullptr);
  } else {
    source_ = Source::kMem;
    mem_ = target;
    file_.clear();
  }
  return Save();
}

int zulxml::Save2File(FileOrMem target, const char* encoding) {
  if (target.is_mem()) return Save2File(target.target(), encoding);
  return Save2File(target.path(), encoding);
}

int zulxml::SetCP(const char* name) {
  cp_ = name != nullptr ? name : "";
  return 1;
}

int zulxml::SaveToFile() {
  // Written beside the target and renamed over it, so a failed or interrupted save leaves the old
  // file whole.
  static std::atomic<unsigned> serial{0};
  // The process id and the counter keep savers in different processes and threads apart. The name
  // lies in the target's directory, since a rename works only within one file system.
  std::string temp = file_ + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(serial++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::string text = "Save(" + file_ + "): " + std::strerror(errno) + "\n";
    AddError(text.c_str());
    return -1;
  }
  struct stat st {};
  // The new file takes the old one's permissions, which the rename would otherwise lose. With no
  // old file, the mode from open stays.
  if (::stat(file_.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);

  ZulxmlErrorScope scope(this);
  bool ok = false;
  int err = 0;
  if (xmlSaveCtxtPtr ctxt = xmlSaveToFd(fd, encoding_.c_str(), XML_SAVE_FORMAT)) {
    xmlSaveDoc(ctxt, doc_);
    // Closing flushes libxml2's buffer, so only its result tells whether everything was written.
    // It leaves `fd` open for the steps below.
    ok = xmlSaveClose(ctxt) >= 0;
    if (!ok) err = errno;
  }
  if (ok) {
    err = vos::CommitReplacement(fd, temp, file_);
    ok = err == 0;
  } else {
    ::close(fd);
    ::unlink(temp.c_str());
  }
  if (!ok) {
    std::string text = "Save(" + file_ + "): cannot write the document";
    if (err != 0) text += std::string(": ") + std::strerror(err);
    AddError((text + "\n").c_str());
  }
  // Comes last because it may throw: by then the temporary file has been dealt with and the error
  // text recorded.
  scope.Finish();
  return ok ? 1 : -1;
}

int zulxml::SaveToMem() {
  ZulxmlErrorScope scope(this);
  bool ok = false;
  // Written without the indentation that SaveToFile asks for.
  if (xmlSaveCtxtPtr ctxt = xmlSaveToIO(WriteToMem, CloseNothing, mem_, encoding_.c_str(), 0)) {
    xmlSaveDoc(ctxt, doc_);
    ok = xmlSaveClose(ctxt) >= 0;
  }
  if (!ok) AddError("Save(mem): cannot write the document\n");
  scope.Finish();
  return ok ? 1 : -1;
}

}  // namespace vcommon
