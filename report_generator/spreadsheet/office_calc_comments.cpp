// The comment walk on the Calc side. The comments of a sheet are collected in one call: a small
// Basic function, put into the office's application library of this run's private profile, runs
// inside the office and gives every comment's cell and text at once (thousands of comments would
// otherwise cost three bridge calls each). Where the office cannot run it, the walk asks the
// annotation collection one comment at a time. Either way the cells come in the order of the
// sheet's annotation collection.
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/theMasterScriptProviderFactory.hpp>
#include <com/sun/star/table/CellAddress.hpp>

#include <cstdlib>

#include "report_generator/spreadsheet/office_calc.h"
#include "report_generator/spreadsheet/uno_text.h"

namespace vsheet {

using namespace css;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY_THROW;

namespace {

// The library and module names appear again inside kScriptUrl, as does the function name from
// kSource. If one of them is renamed alone, the URL no longer finds the script.
constexpr const char* kLibrary = "VolmoraFacade";
constexpr const char* kModule = "Comments";
// The location part points at the office's application libraries, the container InstallScript
// writes to, so no opened workbook has to carry the macro.
constexpr const char* kScriptUrl =
    "vnd.sun.star.script:VolmoraFacade.Comments.AllComments?language=Basic&location=application";
// out(0): the count n; then per comment "<row> <column>" (0-based) and its text.
constexpr const char* kSource =
    "Function AllComments(oSheet As Object) As Variant\n"
    "  Dim oList As Object, oNote As Object, oPos\n"
    "  Dim n As Long, i As Long\n"
    "  Dim out() As String\n"
    "  oList = oSheet.getAnnotations()\n"
    "  n = oList.getCount()\n"
    "  ReDim out(2 * n) As String\n"
    "  out(0) = CStr(n)\n"
    "  For i = 0 To n - 1\n"
    "    oNote = oList.getByIndex(i)\n"
    "    oPos = oNote.getPosition()\n"
    "    out(1 + 2 * i) = CStr(oPos.Row) & \" \" & CStr(oPos.Column)\n"
    "    out(2 + 2 * i) = oNote.getString()\n"
    "  Next i\n"
    "  AllComments = out\n"
    "End Function\n";

// Adds the library if the container lacks it, then resolves the URL to a handle that can be
// invoked again and again. UNO errors are not caught here; they reach CollectComments, which falls
// back to the slow walk.
Reference<script::provider::XScript> InstallScript(const Reference<uno::XComponentContext>& context) {
  Reference<script::XLibraryContainer> libraries(
      context->getServiceManager()->createInstanceWithContext("com.sun.star.script.ApplicationScriptLibraryContainer",
                                                              context),
      UNO_QUERY_THROW);
  const OUString library = OUString::createFromAscii(kLibrary);
  // A library that already exists is left as it is, so a changed kSource takes effect only in a
  // profile that does not hold the library yet.
  if (!libraries->hasByName(library)) {
    Reference<container::XNameContainer> modules = libraries->createLibrary(library);
    modules->insertByName(OUString::createFromAscii(kModule), Any(OUString::createFromAscii(kSource)));
  }
  // A library found in the container may not be loaded yet, and its function can be resolved only
  // after loading.
  libraries->loadLibrary(library);
  auto factory = script::provider::theMasterScriptProviderFactory::get(context);
  Reference<script::provider::XScriptProvider> provider = factory->createScriptProvider(Any(OUString()));
  return provider->getScript(OUString::createFromAscii(kScriptUrl));
}

// An Any that holds no string leaves `s` empty, so the result is an empty string, not an error.
std::string Text(const Any& a) {
  OUString s;
  a >>= s;
  return S(s);
}

}  // namespace

// Fills comments_ with the whole sheet in one invocation and returns true, or returns false with
// comments_ empty so that the caller takes the slow walk. The script handle is kept in
// comments_script_, so later sheets skip the installation.
bool CalcSide::CollectComments() {
  comments_.clear();
  if (script_failed_) return false;
  try {
    if (!comments_script_.is()) comments_script_ = InstallScript(calc.Context());
    Sequence<sal_Int16> out_index;
    Sequence<Any> out_params;
    // The single argument is the sheet itself, received by the Basic function as oSheet.
    const Sequence<Any> params(&calc.sheet.Any(), 1);
    Any result = comments_script_->invoke(params, out_index, out_params);
    Sequence<Any> items;
    // The Basic string array may arrive as a sequence of Any or as a sequence of strings. The
    // second form is converted, so the parsing below deals with one type.
    if (!(result >>= items)) {
      Sequence<OUString> texts;
      if (!(result >>= texts)) throw SpreadsheetError("the comment script gave no list");
      items.realloc(texts.getLength());
      for (sal_Int32 i = 0; i < texts.getLength(); ++i) items.getArray()[i] <<= texts[i];
    }
    // An empty list gives -1, which the next check rejects together with a wrong length. Three
    // comments must give exactly 2 * 3 + 1 = 7 items.
    const long n = items.getLength() > 0 ? std::strtol(Text(items[0]).c_str(), nullptr, 10) : -1;
    if (n < 0 || items.getLength() != 2 * n + 1) throw SpreadsheetError("the comment script's list is malformed");
    comments_.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
      const std::string place = Text(items[static_cast<sal_Int32>(1 + 2 * i)]);
      char* end = nullptr;
      SheetComment c;
      c.row = static_cast<int>(std::strtol(place.c_str(), &end, 10));
      // The second number is read from where the first one ended, and strtol skips the space: "11
      // 3" gives row 11, column 3.
      c.column = static_cast<int>(std::strtol(end, nullptr, 10));
      c.text = Text(items[static_cast<sal_Int32>(2 + 2 * i)]);
      comments_.push_back(std::move(c));
    }
    return true;
  } catch (const std::exception& e) {
    log_(1, std::string("comments are read one at a time: ") + e.what());
  } catch (const uno::Exception& e) {
    log_(1, "comments are read one at a time: " + S(e.Message));
  }
  // Reached only after an exception. The flag makes later calls return at once, so a script that
  // cannot run is tried once and not again for every sheet.
  script_failed_ = true;
  comments_.clear();
  return false;
}

// Starts the walk on the current sheet and chooses its mode: collected_ tells FindNextComment and
// GetCommentText whether to read comments_ or ask the office. Returns false when the sheet has no
// comments.
bool CalcSide::FindFirstComment() {
  Flush();
  // One before the first comment, because FindNextComment increments the index before using it.
  annotationIndex = -1;
  collected_ = CollectComments();
  if (collected_) {
    annotationCount = static_cast<int>(comments_.size());
    return FindNextComment();
  }
  annotations = Call(calc.sheet, "getAnnotations");
  sal_Int32 count = 0;
  Call(annotations, "getCount").Any() >>= count;
  annotationCount = count;
  if (annotationCount == 0) return false;
  return FindNextComment();
}

// Moves to the next comment and sets commentRow and commentColumn, 0-based in both modes.
// FindFirstComment must have run before, since it sets the count and the mode.
bool CalcSide::FindNextComment() {
  if (++annotationIndex >= annotationCount) return false;
  if (collected_) {
    const SheetComment& c = comments_[static_cast<size_t>(annotationIndex)];
    commentRow = c.row;
    commentColumn = c.column;
    return true;
  }
  annotation = Call(annotations, "getByIndex", {Any(sal_Int32(annotationIndex))});
  table::CellAddress pos;
  Call(annotation, "getPosition").Any() >>= pos;
  commentRow = pos.Row;
  commentColumn = pos.Column;
  return true;
}

// In collected mode the text is the one read when the walk began, and a position outside the list
// gives an empty string. Otherwise the office is asked now, about the annotation that
// FindNextComment fetched last.
std::string CalcSide::GetCommentText() {
  if (collected_) {
    return annotationIndex >= 0 && annotationIndex < annotationCount
               ? comments_[static_cast<size_t>(annotationIndex)].text
               : std::string();
  }
  OUString text;
  Call(annotation, "getString").Any() >>= text;
  return S(text);
}

}  // namespace vsheet
