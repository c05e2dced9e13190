// The SOAP page: the request's parts, the call, the answer's parts or the fault.
#include "web/soap/soap_page.h"

#include <strings.h>

#include "common/memory/mem.h"
#include "common/xml/zulxml.h"
#include "web/server/dispatch.h"
#include "web/server/web.h"
#include "web/soap/documents.h"
#include "web/soap/exchange.h"

using namespace vcommon;

namespace vsoap {
namespace {

// FaultEnvelope parses this text anew for each fault and replaces the content "errorstring" with
// the message.
constexpr char kFaultTemplate[] =
    "<?xml version=\"1.0\" encoding='UTF-8'?>"
    "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body><S:Fault>"
    "<faultcode>VolmoraHost</faultcode><faultstring>errorstring</faultstring>"
    "</S:Fault></S:Body></S:Envelope>";
constexpr char kUnknownFailure[] = "Неизвестная ошибка";
constexpr char kNoParts[] =
    "В запросе нет MIME-частей: ожидается SOAP с вложениями (multipart/related: конверт и пакет данных)";

// Turns the answer under way into a fault. SoapPage has already added a multipart Content-Type
// before it reads the parts, so status and headers are set again here for plain XML.
void Fault(web* c, const std::string& text) {
  std::string body = FaultEnvelope(text);
  // A failure can come after part of the answer was made, so the answer is reset before the
  // envelope is sent.
  MemReset(&c->answer);
  c->SetStatus("HTTP/1.1 500 Internal Server Error");
  webserver::header& h = c->answer_headers;
  h.Add("Content-Encoding", "");
  h.Add("Accept-Ranges", "");
  h.Add("Content-Language", "");
  h.Add("Content-Type", "text/xml");
  h.Add("Connection", "close");
  c->keep_alive = false;
  c->Send(body.data(), static_cast<int>(body.size()));
}

}  // namespace

std::string FaultEnvelope(const std::string& text) {
  zulxml fault(kFaultTemplate, "Envelope");
  // The deep search is needed because faultstring lies below Body and Fault, not directly under
  // the root.
  fault.SetContent(zulxml::FindChild(fault.Root(), "faultstring", kXmlNoCase | kXmlDeep), text.c_str());
  mem out;
  MemInit(&out);
  fault.Save2File(&out);
  // The bytes are copied before MemFree releases the buffer; a null pointer is replaced by ""
  // because std::string must not be built from null.
  std::string bytes(MemPtr(&out) != nullptr ? MemPtr(&out) : "", MemLen(&out));
  MemFree(&out);
  return bytes;
}

int SoapPage(web* c, const char* rest) {
  try {
    std::string boundary = BoundaryOf(c->RequestHeader("CONTENT-TYPE"));
    // Leaves room for the final zero byte in c->boundary. The same cut text then serves the
    // answer's header, the split and the written parts, so all three agree.
    if (boundary.size() >= sizeof c->boundary) boundary.resize(sizeof c->boundary - 1);
    std::snprintf(c->boundary, sizeof c->boundary, "%s", boundary.c_str());
    c->answer_headers.Add("Content-Version", "MIME-Version: 1.0");
    c->answer_headers.Add("Content-Type", ("multipart/related; boundary=\"" + boundary + "\"").c_str());
    soapblk request[kMaxParts];
    soapblk answer[kMaxParts];
    mem* body = c->RequestBody();
    int count = body != nullptr ? SplitParts(MemPtr(body), MemLen(body), boundary, request) : 0;
    int n = 0;
    // For another name n stays 0, and the answer is the closing boundary alone.
    if (rest != nullptr && strcasecmp(rest, "/IST_ExchWebService") == 0) {
      if (count == 0) throw Failure(kNoParts);  // a plain XML request, say
      n = SOAP_ExchWebService(request, count, answer, c->client_address);
    }
    WriteParts(answer, n, boundary,
               [c](std::string_view piece) { c->Send(piece.data(), static_cast<int>(piece.size())); });
  } catch (const Failure& e) {
    Fault(c, e.what());
  } catch (const std::runtime_error& e) {
    Fault(c, Failure(e.what()[0] != '\0' ? e.what() : kUnknownFailure).what());
  } catch (...) {
    // Exceptions of other types, std::bad_alloc for one, are answered with the general text.
    Fault(c, kUnknownFailure);
  }
  return 0;
}

// Constructing the object does the registration, so it has to exist before the server looks up
// these pages.
DefineSoapService::DefineSoapService() {
  webserver::RegisterWebPage("SOAP", SoapPage);
  webserver::RegisterWebPage("IST_EXCHWEBSERVICE", DocumentPage);
  webserver::RegisterWebPage("WSDL", DocumentPage);
  webserver::RegisterDocumentLookup(StaticDocument);
}

}  // namespace vsoap
