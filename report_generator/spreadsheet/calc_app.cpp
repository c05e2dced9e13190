// CalcApp: late-bound calls on the office's objects, start, load, sheets and store.
#include "report_generator/spreadsheet/calc_app.h"

#include "report_generator/spreadsheet/file_formats.h"
#include "report_generator/spreadsheet/uno_text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XExactName.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/XDesktop.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XSingleServiceFactory.hpp>
#include <com/sun/star/reflection/InvocationTargetException.hpp>
#include <com/sun/star/script/XInvocation2.hpp>
#include <com/sun/star/uno/Sequence.hxx>
#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/ustring.hxx>

namespace vsheet {

using namespace css::uno;
using css::beans::PropertyValue;

namespace {


// Raised by AutoWrap and AutoWrapById before any lookup, when the value is neither an office
// object nor a struct.
constexpr const char* kNullText = "NULL IDispatch passed to AutoWrap()";
constexpr unsigned long kUnknownName = 0x80020006;  // DISP_E_UNKNOWNNAME
// Stands for any UNO exception, whatever its type; the real reason travels in CalcError's
// Detail().
constexpr unsigned long kException = 0x80020009;    // DISP_E_EXCEPTION

// The process's own UNO context: the bridge to the office needs the office's type library here
// too, and nothing else of it.
Reference<XComponentContext> LocalContext() {
  // One context serves the whole process. The mutex keeps two threads from building it twice, and
  // if building throws, the reference stays empty, so the next caller tries again.
  static std::mutex lock;
  static Reference<XComponentContext> context;
  std::lock_guard<std::mutex> guard(lock);
  if (!context.is()) {
    const std::string program = "/usr/lib/libreoffice/program";
    // Set for this process only: the office we start must not inherit them.
    rtl::Bootstrap::set(U("URE_MORE_TYPES"), U("file://" + program + "/types/offapi.rdb"));
    rtl::Bootstrap::set(U("URE_MORE_SERVICES"), OUString());
    // Both settings above must be in place by now, because they are read while the context is
    // built.
    context = cppu::defaultBootstrap_InitialComponentContext(U("file://" + program + "/unorc"));
  }
  return context;
}

// The office's own message of a failed call: that of the failure behind an invocation's.
std::string MessageOf(const css::uno::Exception& e) { return S(e.Message); }
// The overload is picked by the static type in the catch clause. TargetException is an Any, and
// extracting the base Exception from it also works for derived exceptions; if it holds no
// exception, the wrapper's own message is used.
std::string MessageOf(const css::reflection::InvocationTargetException& e) {
  css::uno::Exception inner;
  if (e.TargetException >>= inner) return S(inner.Message);
  return S(e.Message);
}

// The filter that reads a file, told by its first bytes; empty: let the office decide.
std::string FilterOfFile(const std::string& path) {
  switch (FileFormatOfFile(path)) {
    case kFormatXls: return "MS Excel 97";
    case kFormatOds: return "calc8";
    case kFormatXlsx: return "Calc MS Excel 2007 XML";
    default: return {};
  }
}

// Gives plain ASCII literals, which Store needs for createFromAscii and nobody has to free.
// Selector 2 has no case and reaches the default.
const char* FilterOfSelector(int selector) {
  switch (selector) {
    case 3: return "HTML (StarCalc)";
    case 4: return "Calc MS Excel 2007 XML";
    case 5: return "calc8";
    default: return "MS Excel 97";
  }
}

}  // namespace

// The late-bound view of one office object: its invocation adapter and the members asked so far.
struct AutoValue::View {
  Reference<css::script::XInvocation2> invocation;
  // Empty when the adapter does not offer exact names; AutoWrap then uses the name as the caller
  // wrote it.
  Reference<css::beans::XExactName> exact;
  // `name` is the spelling the object itself uses, `id` the order of first use counted from 1, and
  // `property` caches the answer of hasProperty.
  struct Member { OUString name; int id; int property; };  // property: -1 not asked, 0, 1
  // Keyed by the caller's spelling, so two spellings of one member get two entries with different
  // ids.
  std::map<std::string, Member> members;
};

// Both tests are needed: an Any may have an interface type and still carry a null reference.
bool AutoValue::IsObject() const {
  return any_.getValueTypeClass() == TypeClass_INTERFACE && any_.get<Reference<XInterface>>().is();
}

CalcApp::CalcApp() = default;

CalcApp::~CalcApp() {
  // The office of this object ends with it: asked to end first, which leaves nothing of it
  // behind; stopped by its process id when it does not end in time.
  Reference<css::frame::XDesktop> office_desktop;
  // Fetched while `desktop` still holds the object, since the Clear() below drops it. The typed
  // reference also lets terminate() be called without the invocation adapter.
  try {
    office_desktop.set(desktop.Any(), UNO_QUERY);
  } catch (const css::uno::Exception&) {  // the office has gone already: only its process is left
  }
  // Every office object goes before the office itself.
  desktop.Clear();
  document.Clear();
  sheets.Clear();
  sheet.Clear();
  cell.Clear();
  search_descriptor_.Clear();
  found_.Clear();
  service_manager_.Clear();
  invocation_factory_.clear();
  context_.clear();
  if (office_desktop.is() && process_.Running()) {
    // A hung office would hold the call: it runs beside the wait and ends when the office does.
    std::thread ask([d = std::move(office_desktop)]() mutable {
      try {
        d->terminate();
      } catch (const css::uno::Exception&) {
      }
      d.clear();
    });
    // The order matters: wait up to 10 seconds, stop the process, then join. Stopping a hung
    // office breaks the connection and so frees a blocked terminate(); joining first could wait
    // forever.
    process_.WaitExit(10000);
    process_.Stop();
    ask.join();
  }
  // Needed for the path that skipped the block above, as when no desktop was ever obtained.
  process_.Stop();
}

void CalcApp::Raise(const std::string& text, const std::string& detail) {
  // Kept before the throw so that ErrorText() and what() agree. The 300-byte buffers in AutoWrap
  // can hold 299 characters, of which 255 remain here; `detail` is not cut.
  error_ = text.substr(0, 255);
  throw CalcError(error_, detail);
}

std::shared_ptr<AutoValue::View> CalcApp::ViewOf(AutoValue& object) {
  // An AutoValue copied after its first call shares this view, and with it the member ids; one
  // copied earlier builds its own and may number members differently.
  if (object.view_) return object.view_;
  auto view = std::make_shared<AutoValue::View>();
  // The factory is empty before Start() has connected and after a failed connection; the query
  // then gives an empty reference instead of throwing.
  Reference<css::lang::XSingleServiceFactory> factory(invocation_factory_, UNO_QUERY);
  if (!factory.is()) Raise("IDispatch::GetIDsOfNames() failed: no office connection");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The invocation adapter is made by its factory with the object as its one argument.
  view->invocation.set(factory->createInstanceWithArguments(SeqOf<Any>({object.any_})), UNO_QUERY_THROW);
#pragma GCC diagnostic pop
  view->exact.set(view->invocation, UNO_QUERY);
  // Stored last, so a failure above leaves the object without a view and its next call starts
  // afresh.
  object.view_ = view;
  return view;
}

// Works in two stages, each with its own error text: find the member, from the view's cache if it
// was used before, then put, read or invoke it. Any failure leaves as CalcError.
AutoValue CalcApp::AutoWrap(AutoValue& object, vauto::CallKind kind, const std::string& name,
                            const std::vector<Any>& args) {
  error_ = "OK";
  // Structs pass although IsObject() is false for them, because the invocation adapter can wrap a
  // struct and reach its fields.
  if (!object.IsObject() && object.any_.getValueTypeClass() != TypeClass_STRUCT) Raise(kNullText);
  char text[300];
  std::shared_ptr<AutoValue::View> view;
  // Stays valid while the map grows, since inserting into a std::map moves no element, and the
  // local `view` keeps the map alive.
  AutoValue::View::Member* member = nullptr;
  try {
    view = ViewOf(object);
    auto it = view->members.find(name);
    if (it == view->members.end()) {
      // An empty answer means the object has no such member. Without exact names, a wrong name
      // shows up later, as an Invoke error.
      OUString exact = view->exact.is() ? view->exact->getExactName(U(name)) : U(name);
      if (exact.isEmpty()) {
        std::snprintf(text, sizeof text, "IDispatch::GetIDsOfNames(\"%s\") failed w/err 0x%08lx", name.c_str(), kUnknownName);
        Raise(text);
      }
      // Ids start at 1, which leaves 0 free for DispatchIdOf to mean "not called yet". The third
      // member used on an object gets id 3.
      it = view->members.emplace(name, AutoValue::View::Member{exact, static_cast<int>(view->members.size()) + 1, -1}).first;
    }
    member = &it->second;
  } catch (const CalcError&) {
    throw;
  } catch (const css::uno::Exception& e) {
    std::snprintf(text, sizeof text, "IDispatch::GetIDsOfNames(\"%s\") failed w/err 0x%08lx", name.c_str(), kException);
    Raise(text, MessageOf(e));
  }
  try {
    Any out;
    if (kind == vauto::DISPATCH_PROPERTYPUT) {
      // The value is the last argument, and a put without arguments writes an empty Any. `out`
      // stays empty, so a put returns an AutoValue holding nothing.
      view->invocation->setValue(member->name, args.empty() ? Any() : args.back());
    } else {
      // Asked once per member and remembered, which saves a round trip to the office on later
      // reads.
      if (kind == vauto::DISPATCH_PROPERTYGET && args.empty() && member->property < 0)
        member->property = view->invocation->hasProperty(member->name) ? 1 : 0;
      if (kind == vauto::DISPATCH_PROPERTYGET && args.empty() && member->property == 1) {
        out = view->invocation->getValue(member->name);
      } else {
        // Taken by methods, by reads with arguments and by reads of a name that is no property.
        // GetProp with "getCount" thus calls the method without parameters.
        Sequence<Any> params(args.data(), static_cast<sal_Int32>(args.size()));
        // invoke() requires both, but their contents are dropped: callers get the return value and
        // no out parameters.
        Sequence<sal_Int16> out_index;
        Sequence<Any> out_params;
        out = view->invocation->invoke(member->name, params, out_index, out_params);
      }
    }
    return AutoValue(out);
  } catch (const css::reflection::InvocationTargetException& e) {
    // This handler has to precede the one for css::uno::Exception, its base class, or the message
    // of the inner failure would be lost.
    std::snprintf(text, sizeof text, "IDispatch::Invoke(\"%s\"=%08x) failed w/err 0x%08lx", name.c_str(),
                  static_cast<unsigned>(member->id), kException);
    Raise(text, MessageOf(e));
  } catch (const css::uno::Exception& e) {
    std::snprintf(text, sizeof text, "IDispatch::Invoke(\"%s\"=%08x) failed w/err 0x%08lx", name.c_str(),
                  static_cast<unsigned>(member->id), kException);
    Raise(text, MessageOf(e));
  }
}

// Looks in the cache and asks the office nothing. If getCount was the first member called on an
// object, its id is 1.
int CalcApp::DispatchIdOf(const AutoValue& object, const std::string& name) const {
  if (!object.view_) return 0;
  auto it = object.view_->members.find(name);
  return it == object.view_->members.end() ? 0 : it->second.id;
}

AutoValue CalcApp::AutoWrapById(AutoValue& object, vauto::CallKind kind, int dispid, const std::vector<Any>& args) {
  error_ = "OK";
  if (!object.IsObject() && object.any_.getValueTypeClass() != TypeClass_STRUCT) Raise(kNullText);
  char text[120];
  // Built up front because an unknown id and a failed call share it; id 2 gives
  // "IDispatch::Invoke(00000002) failed w/err 0x80020009".
  std::snprintf(text, sizeof text, "IDispatch::Invoke(%08x) failed w/err 0x%08lx", static_cast<unsigned>(dispid), kException);
  std::string name;
  if (object.view_) {
    // Ids are unique within a view, so at most one name matches; a linear search is enough.
    for (const auto& [n, m] : object.view_->members)
      if (m.id == dispid) name = n;
  }
  if (name.empty()) Raise(text);
  try {
    return AutoWrap(object, kind, name, args);
  } catch (const CalcError& e) {
    // Replaces AutoWrap's text, which names the member, with the one by id, and carries the
    // office's message over.
    Raise(text, e.Detail());
  }
}

AutoValue CalcApp::Call(AutoValue& object, const std::string& name, const std::vector<Any>& args) {
  return AutoWrap(object, vauto::DISPATCH_METHOD, name, args);
}

AutoValue CalcApp::GetProp(AutoValue& object, const std::string& name) {
  return AutoWrap(object, vauto::DISPATCH_PROPERTYGET, name);
}

void CalcApp::PutProp(AutoValue& object, const std::string& name, const Any& value) {
  AutoWrap(object, vauto::DISPATCH_PROPERTYPUT, name, {value});
}

AutoValue CalcApp::ServiceManager() { return service_manager_; }

// Depends on service_manager_ and invocation_factory_, so Start() sets both before its first use.
AutoValue CalcApp::NewObject(const std::string& service) {
  return Call(service_manager_, "createInstance", {Any(U(service))});
}

bool CalcApp::Start(const OfficeOptions& options) {
  error_ = "OK";
  if (!process_.Start(options)) {
    error_ = process_.Error();
    return false;
  }
  // Counted from here, so the time process_.Start() took is not part of the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.start_limit_ms);
  try {
    Reference<XComponentContext> local = LocalContext();
    Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(local);
    const OUString address = U(process_.ConnectString());
    // NoConnectException means "not yet" and leads to another try; other UNO exceptions end the
    // start through the outer handler. The deadline is checked after a failed try, so at least one
    // is made. With a limit of 1000 ms that is roughly 20 tries at most.
    while (!context_.is()) {
      try {
        context_.set(resolver->resolve(address), UNO_QUERY_THROW);
      } catch (const css::connection::NoConnectException&) {
        if (!process_.Running() || std::chrono::steady_clock::now() > deadline) {
          error_ = process_.Running() ? "the office did not answer in time" : "the office ended while starting";
          process_.Stop();
          return false;
        }
        // The office opens its pipe once it has started; asking again is cheap.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    Reference<css::lang::XMultiComponentFactory> smgr = context_->getServiceManager();
    // Must exist before NewObject below, whose call needs it to build the service manager's view.
    invocation_factory_ = smgr->createInstanceWithContext("com.sun.star.script.Invocation", context_);
    service_manager_ = AutoValue(Any(smgr));
    desktop = NewObject("com.sun.star.frame.Desktop");
    return desktop.IsObject();
  } catch (const CalcError&) {
  } catch (const css::uno::Exception& e) {
    error_ = "cannot reach the office: " + S(e.Message);
  }
  // Reached after either exception; a CalcError has already set error_. The references go before
  // the process they point into is stopped.
  desktop.Clear();
  service_manager_.Clear();
  invocation_factory_.clear();
  context_.clear();
  process_.Stop();
  return false;
}

std::string CalcApp::FileUrl(const std::string& path) {
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec) absolute = path;
  OUString url;
  if (osl::FileBase::getFileURLFromSystemPath(U(absolute), url) != osl::FileBase::E_None) return "file://" + absolute;
  return S(url);
}

bool CalcApp::Load(std::string& path, bool hidden) {
  for (auto& c : path) if (c == '\\') c = '/';
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test. A factory URL names no file, so it skips both the URL conversion and the look at the
  // first bytes.
  const bool factory = path.rfind("private:factory/", 0) == 0;
  const std::string url = factory ? path : FileUrl(path);
  const std::string filter = factory ? std::string() : FilterOfFile(path);
  // Sized to what is filled: an unnamed second property would otherwise go to the office when no
  // filter is known.
  Sequence<PropertyValue> props(filter.empty() ? 1 : 2);
  props.getArray()[0].Name = "Hidden";
  props.getArray()[0].Value <<= hidden;
  if (!filter.empty()) {
    props.getArray()[1].Name = "FilterName";
    props.getArray()[1].Value <<= U(filter);
  }
  document = Call(desktop, "loadComponentFromURL", {Any(U(url)), Any(OUString("_blank")), Any(sal_Int32(0)), Any(props)});
  // These belong to the previous document. If the load call throws, this point is not reached and
  // the earlier document and sheets stay held.
  sheets.Clear();
  sheet.Clear();
  cell.Clear();
  url_ = url;
  // A load may also fail without an exception, giving back a null document; that case returns
  // false, while a thrown failure reaches the caller as CalcError.
  if (!document.IsObject()) {
    error_ = "the office could not load " + path;
    return false;
  }
  sheets = Call(document, "getSheets");
  return sheets.IsObject();
}

// Needs a successful Load first. An index outside the document's sheets raises CalcError.
void CalcApp::SelectSheet(int index0) { sheet = Call(sheets, "getByIndex", {Any(sal_Int32(index0))}); }

int CalcApp::SheetCount() {
  AutoValue n = Call(sheets, "getCount");
  // Stays 0 if the result holds no integer.
  sal_Int32 count = 0;
  n.Any() >>= count;
  return count;
}

bool CalcApp::Store(std::string& path, int selector) {
  for (auto& c : path) if (c == '\\') c = '/';
  PropertyValue filter;
  filter.Name = "FilterName";
  filter.Value <<= OUString::createFromAscii(FilterOfSelector(selector));
  Sequence<PropertyValue> list = SeqOf<PropertyValue>({filter});
  // Writes a copy: the document keeps its own location, so a later StoreInPlace() still goes to
  // where it was loaded from. A failed store raises CalcError.
  Call(document, "storeToURL", {Any(U(FileUrl(path))), Any(list)});
  return error_ == "OK";
}

void CalcApp::StoreInPlace() { Call(document, "store"); }

Any CalcApp::MakePropertyValue(const std::string& name, const Any& value) {
  PropertyValue p;
  p.Name = U(name);
  p.Value = value;
  // The Any holds its own copy of the struct, so the local may go out of scope.
  return Any(p);
}

Any CalcApp::NewPropertyValue() { return Any(PropertyValue()); }

std::string CalcApp::ProductName() {
  AutoValue provider = NewObject("com.sun.star.configuration.ConfigurationProvider");
  // The node path roots the view at the product's settings, so getByName takes the bare key. The
  // sequence is wrapped in an Any of its own below, because it is a single parameter of the call.
  Sequence<Any> args = SeqOf<Any>({MakePropertyValue("nodepath", Any(OUString("/org.openoffice.Setup/Product")))});
  AutoValue access = Call(provider, "createInstanceWithArguments",
                          {Any(OUString("com.sun.star.configuration.ConfigurationAccess")), Any(args)});
  OUString name;
  Call(access, "getByName", {Any(OUString("ooName"))}).Any() >>= name;
  return S(name);
}

std::string CalcApp::Version() {
  AutoValue provider = NewObject("com.sun.star.configuration.ConfigurationProvider");
  Sequence<Any> args = SeqOf<Any>({MakePropertyValue("nodepath", Any(OUString("/org.openoffice.Setup/Product")))});
  AutoValue access = Call(provider, "createInstanceWithArguments",
                          {Any(OUString("com.sun.star.configuration.ConfigurationAccess")), Any(args)});
  OUString version;
  try {
    // A missing key surfaces as CalcError from Call. Once the second key is read, the error text
    // is "OK" again, since AutoWrap resets it; if that fails too, the error goes to the caller.
    Call(access, "getByName", {Any(OUString("ooSetupVersionAboutBox"))}).Any() >>= version;
  } catch (const CalcError&) {
    // Older offices name only the short version.
    Call(access, "getByName", {Any(OUString("ooSetupVersion"))}).Any() >>= version;
  }
  return S(version);
}

Any ToAny(const vauto::Variant& v) {
  switch (v.Type()) {
    case vauto::VT_BSTR: return Any(U(v.Text()));
    // Nothing in a block write would be the office's "not available" error: an empty text
    // leaves the cell empty.
    case vauto::VT_EMPTY:
    case vauto::VT_NULL: return Any(OUString());
    // An omitted argument counts as empty; other error values are written as the text "#VALUE!",
    // not as a cell error.
    case vauto::VT_ERROR: return v.IsMissing() ? Any(OUString()) : Any(U("#VALUE!"));
    default: return Any(v.AsDouble());
  }
}

// Not an exact inverse of ToAny: an empty variant goes out as an empty text and comes back as a
// text. A LONG of 7 returns as the double 7.0, and types without a case, such as structs and
// objects, give a default Variant.
vauto::Variant FromAny(const Any& a) {
  switch (a.getValueTypeClass()) {
    case TypeClass_STRING: return vauto::Variant::Str(S(a.get<OUString>()));
    case TypeClass_DOUBLE:
    case TypeClass_FLOAT:
    case TypeClass_LONG:
    case TypeClass_SHORT:
    case TypeClass_HYPER:
    case TypeClass_BYTE:
    case TypeClass_UNSIGNED_LONG:
    case TypeClass_UNSIGNED_SHORT: {
      double d = 0;
      a >>= d;
      return vauto::Variant::R8(d);
    }
    case TypeClass_BOOLEAN: return vauto::Variant::Bool(a.get<bool>());
    default: return vauto::Variant();
  }
}

}  // namespace vsheet
