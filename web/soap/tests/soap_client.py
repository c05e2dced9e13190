#!/usr/bin/python3
"""An exchange partner written with Python's standard library only: builds SOAP-with-attachments
requests (email, multipart/related), posts them with http.client to /soap/IST_ExchWebService and
checks the answers, split with email.parser, against the fixture that soap_host_test.cpp writes:

  devices (TB_Devices): 1 type 7 "1001" "Счётчик 1"; 2 type 47 "4701"; 3 type 7 "O'Brien"
  parameters (TB_Objects): 101 on 1, MemInd 0x408087E8, unit 1 (DIM.CODE 245);
                           102 on 1, MemInd 0x40809268, unit 2 (no code); 103 on 1, MemInd 12345;
                           201 on 2, MemInd 645000, unit 1; 301 on 3, MemInd 0x40900768, unit 1
  archive, local time of the zone the test sets:
    101: 52 half-hours from 2026-10-31 23:00, value 100 + i/2, attribute 0x08 at i=3, 0x18 at i=4
    102: 1.25, 2.5, 3 at 2026-11-01 00:00, 00:30, 01:00
    201: 7 at 2026-11-01 12:00;  301: 42 at 2026-11-01 06:00
  WebService.xml: users "emcos", data series SERIES1 = object 101, NOOBJID without objid

  soap_client.py <port> <case> [<folder for xmllint>]
Exits 0 when every check of the case holds; prints what differs otherwise.
"""
import email.parser
import http.client
import os
import subprocess
import sys
import time
from email import encoders, policy
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from xml.etree import ElementTree

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
ACTION = '"urn:ST_ExchWebServiceIntf-IST_ExchWebService#TransferEMCOSData"'
failures = []
saved = []


def check(ok, what):
    if not ok:
        failures.append(what)


def envelope(func, userid="emcos", packed="false", multiref=False):
    props = ""
    if userid is not None:
        props += "<UserId>%s</UserId>" % userid
    props += "<aPacked>%s</aPacked>" % packed
    if func is not None:
        props += "<Func>%s</Func>" % func
    props += "<Reserved></Reserved><AttType>1</AttType>"
    if multiref:
        call = ('<NS1:TransferEMCOSData><aDProperty href="#1"/><aData href="cid:aData"/>'
                '<AnswerData href="cid:answer"/></NS1:TransferEMCOSData>'
                '<NS2:TEMCOSSetStruct id="1" xsi:type="NS2:TEMCOSSetStruct">%s</NS2:TEMCOSSetStruct>' % props)
    else:
        call = ('<NS1:TransferEMCOSData><aDProperty>%s</aDProperty><aData href="cid:aData"/>'
                '<AnswerData href="cid:answer"/></NS1:TransferEMCOSData>' % props)
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:NS1="urn:ST_ExchWebServiceIntf-IST_ExchWebService" xmlns:NS2="urn:ST_ExchWebServiceIntf">'
            '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>' % (SOAP_ENV, call)).encode()


def packet(rows):
    items = "".join("<ROW %s/>" % " ".join('%s="%s"' % (k, v.replace("&", "&amp;").replace('"', "&quot;"))
                                            for k, v in row.items()) for row in rows)
    return ('<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>'
            '<FIELD attrname="PPOINT_CODE" fieldtype="string" WIDTH="40"/></FIELDS></METADATA>'
            '<ROWDATA>%s</ROWDATA></DATAPACKET>' % items).encode()


def request(env, data, answer_id="answer-1", boundary="MIMEBoundaryTest", parts=3):
    message = MIMEMultipart("related", boundary=boundary, type="text/xml")
    blocks = [(env, "text/xml", "<soap-root>"), (data, "application/binary", "<aData>"),
              (b"", "application/binary", answer_id and (answer_id[1:] if answer_id[0] == "=" else "<%s>" % answer_id))]
    for body, ctype, cid in blocks[:parts]:
        part = MIMEApplication(body, "binary", _encoder=encoders.encode_noop)
        part.replace_header("Content-Type", ctype)
        if cid:
            part["Content-ID"] = cid
        part["Content-Transfer-Encoding"] = "binary"
        message.attach(part)
    raw = message.as_bytes(policy=policy.HTTP)
    head, body = raw.split(b"\r\n\r\n", 1)
    content_type = [line for line in head.split(b"\r\n") if line.lower().startswith(b"content-type:")][0]
    return content_type.split(b":", 1)[1].strip().decode(), body


def post(port, content_type, body, path="/soap/IST_ExchWebService"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.request("POST", path, body=body, headers={"Content-Type": content_type, "SOAPAction": ACTION})
    answer = conn.getresponse()
    data = answer.read()
    check(answer.getheader("Content-Length") == str(len(data)), "Content-Length equals the body")
    conn.close()
    return answer.status, answer.getheader("Content-Type", ""), data


def keep(name, data):
    saved.append((name, data))


def call(port, func, rows, name, **kw):
    """A call expected to give HTTP 200 with two parts: (return fields, answer rows, parts)."""
    ctype, body = request(envelope(func, **{k: v for k, v in kw.items() if k in ("userid", "packed", "multiref")}),
                          packet(rows), **{k: v for k, v in kw.items() if k in ("answer_id", "boundary", "parts")})
    status, answer_type, data = post(port, ctype, body)
    check(status == 200, "%s: status %d %r" % (name, status, data[:300]))
    check(answer_type.startswith("multipart/related"), "%s: answer type %s" % (name, answer_type))
    message = email.parser.BytesParser(policy=policy.HTTP).parsebytes(
        b"Content-Type: " + answer_type.encode() + b"\r\n\r\n" + data)
    parts = message.get_payload() if message.is_multipart() else []
    check(len(parts) == 2, "%s: %d answer parts" % (name, len(parts)))
    if len(parts) != 2:
        return {}, [], parts
    env = parts[0].get_payload(decode=True)
    # The framing puts a blank line after each part's bytes: the parser keeps one CR LF of it.
    data_part = (parts[1].get_payload(decode=True) or b"").strip()
    keep(name + "-envelope.xml", env)
    if data_part:
        keep(name + "-data.xml", data_part)
    root = ElementTree.fromstring(env)
    ret = root.find(".//{%s}Body/*/return" % SOAP_ENV)
    fields = {child.tag: (child.text or "") for child in ret} if ret is not None else {}
    answer_data = root.find(".//{%s}Body/*/AnswerData" % SOAP_ENV)
    fields["href"] = answer_data.get("href") if answer_data is not None else None
    fields["data-id"] = parts[1]["Content-ID"]
    rows = []
    if data_part:
        rows = [dict(row.attrib) for row in ElementTree.fromstring(data_part).find("ROWDATA")]
    return fields, rows, parts


def fault(port, env, name, path="/soap/IST_ExchWebService", data=b"<DATAPACKET/>"):
    ctype, body = request(env, data)
    status, answer_type, payload = post(port, ctype, body, path)
    check(status == 500, "%s: status %d" % (name, status))
    check(answer_type == "text/xml", "%s: type %s" % (name, answer_type))
    keep(name + "-fault.xml", payload)
    root = ElementTree.fromstring(payload)
    text = root.find(".//{%s}Fault/faultstring" % SOAP_ENV)
    return text.text if text is not None else None


def local(y, mo, d, h=0, mi=0):
    t = time.mktime((y, mo, d, h, mi, 0, 0, 0, -1))
    lt = time.localtime(t)
    return "%04d%02d%02dT%02d:%02d:%05d" % (lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec * 1000)


def ok_answer(fields, name):
    check(fields.get("ErrCode") == "0" and fields.get("Result") == "OK", "%s: %r" % (name, fields))


def case_reqcfg(port):
    fields, rows, _ = call(port, "ReqCfg", [], "reqcfg")
    ok_answer(fields, "reqcfg")
    got = sorted((r.get("PPOINT_CODE"), r.get("ML_ID"), r.get("EU_ID"), r.get("EU_CODE"), r.get("METER_NUMBER"),
                  r.get("POINT_NAME"), r.get("ML_NAME")) for r in rows)
    want = sorted([
        ("1001", "1498", "2", "kWh", "1001", "Счётчик 1", "A+ energy"),
        ("1001", "49", "0", "N/A", "1001", "Счётчик 1", "A+ half-hour"),
        ("4701", "49", "2", "kWh", "4701", "Meter 47", "A+ 47"),
        ("O'Brien", "54", "2", "kWh", "O'Brien", "Quote meter", "P"),
    ])
    check(got == want, "reqcfg rows %r" % got)
    check(all("POINT_CODE" not in r for r in rows), "reqcfg rows carry PPOINT_CODE, not POINT_CODE")


def ml(port, name, rows, **kw):
    fields, got, _ = call(port, "REQML", rows, name, **kw)
    ok_answer(fields, name)
    return [(r["PPOINT_CODE"], r["PML_ID"], r["PBT"], r["PVAL"], r["PDSTATUS"]) for r in got]


def case_reqml(port):
    got = ml(port, "reqml-plain", [{"PPOINT_CODE": "1001", "PML_ID": "1498", "PBT": "2026/11/01", "PET": "2026/11/01T02:00"}])
    want = [("1001", "1498", local(2026, 11, 1, 0, 0), "101", "1"), ("1001", "1498", local(2026, 11, 1, 0, 30), "101.5", "3"),
            ("1001", "1498", local(2026, 11, 1, 1, 0), "102", "4"), ("1001", "1498", local(2026, 11, 1, 1, 30), "102.5", "1")]
    check(got == want, "ML_ID 1498: %r" % got)
    got = ml(port, "reqml-days", [{"PPOINT_CODE": "1001", "PML_ID": "2097", "PBT": "2026/10/31", "PET": "2026/11/02"}])
    check(got == [("1001", "2097", local(2026, 11, 1), "101", "1"), ("1001", "2097", local(2026, 11, 2), "125", "1")],
          "ML_ID 2097 (day starts, the end included): %r" % got)
    got = ml(port, "reqml-months", [{"PPOINT_CODE": "1001", "PML_ID": "2095", "PBT": "2026/10/31", "PET": "2026/11/02"}])
    check(got == [("1001", "2095", local(2026, 11, 1), "101", "1")], "ML_ID 2095 (month starts): %r" % got)
    got = ml(port, "reqml-doubled", [{"PPOINT_CODE": "1001", "PML_ID": "49", "PBT": "2026/11/01", "PET": "2026/11/02"},
                                     {"PPOINT_CODE": "4701", "PML_ID": "49", "PBT": "2026/11/01", "PET": "2026/11/02"}])
    check([g[3] for g in got] == ["2.5", "5", "6", "14"], "ML_ID 49 doubled, type 7 then type 47: %r" % got)
    check(got[-1][:3] == ("4701", "49", local(2026, 11, 1, 12)), "the type 47 meter: %r" % got)
    got = ml(port, "reqml-quote", [{"PPOINT_CODE": "O'Brien", "PML_ID": "54", "PBT": "2026/11/01", "PET": "2026/11/02"}])
    check(got == [("O'Brien", "54", local(2026, 11, 1, 6), "42", "1")], "a code with a quote finds its own point: %r" % got)
    # Values reach the statement only as parameters: the quote cannot widen the query.
    for code in ("1001' OR '1'='1", "1001'; DROP TABLE TB_Devices; --", "x') OR (1=1"):
        fields, rows, parts = call(port, "REQML", [{"PPOINT_CODE": code, "PML_ID": "1498", "PBT": "2026/11/01"}], "reqml-inject")
        check(fields.get("ErrCode") == "1" and fields.get("Result") == "Отсутствует дефиниция для PPOINT_CODE=%s PML_ID=1498" % code,
              "injection %r: %r" % (code, fields))
        check(rows == [] and len(parts) == 2 and (parts[1].get_payload(decode=True) or b"").strip() == b"", "injection: empty data part")
    got = ml(port, "reqml-after", [{"PPOINT_CODE": "1001", "PML_ID": "1498", "PBT": "2026/11/01", "PET": "2026/11/01T00:30"}])
    check(len(got) == 1, "the devices table is still there: %r" % got)
    fields, _, _ = call(port, "REQML", [{"PML_ID": "1498"}], "reqml-nocode")
    check(fields.get("ErrCode") == "1" and fields.get("Result") == "Отсутствует атрибут PPOINT_CODE", repr(fields))
    fields, _, _ = call(port, "REQML", [{"PPOINT_CODE": "1001"}], "reqml-noml")
    check(fields.get("Result") == "Отсутствует атрибут PML_ID", repr(fields))
    fields, _, _ = call(port, "REQML", [{"PPOINT_CODE": "1" * 256, "PML_ID": "1498"}], "reqml-long")
    check(fields.get("ErrCode") == "1", "a code over 255 characters is refused: %r" % fields)


def case_reqds(port):
    fields, rows, _ = call(port, "reqds", [{"PDS_CODE": "SERIES1", "PBT": "2026/11/01T23:00", "PET": "2026/11/02T01:00"}], "reqds")
    ok_answer(fields, "reqds")
    got = [(r["PDS_CODE"], r["PBT"], r["PDS_V"]) for r in rows]
    want = [("SERIES1", local(2026, 11, 1, 23, 0), "124"), ("SERIES1", local(2026, 11, 1, 23, 30), "124.5"),
            ("SERIES1", local(2026, 11, 2, 0, 0), "125"), ("SERIES1", local(2026, 11, 2, 0, 30), "125.5")]
    check(got == want, "reqds rows %r" % got)
    # The packet's description of PDS_V agrees with its values: numbers with decimals.
    data = [d for n, d in saved if n == "reqds-data.xml"][-1]
    field = [f for f in ElementTree.fromstring(data).iter("FIELD") if f.get("attrname") == "PDS_V"][0]
    check(field.get("fieldtype") == "fixed" and field.get("DECIMALS") == "6", "PDS_V field %r" % field.attrib)
    for code, text in (("OTHER", "Для PDS_CODE=OTHER отсутствует определение в webservice.xml"),
                       ("NOOBJID", "Для PDS_CODE=NOOBJID отсутствует свойство 'objid' в webservice.xml")):
        fields, _, _ = call(port, "REQDS", [{"PDS_CODE": code}], "reqds-" + code.lower())
        check(fields.get("ErrCode") == "1" and fields.get("Result") == text, "%s: %r" % (code, fields))


def case_forms(port):
    # aPacked: answered, with the error in the envelope.
    fields, _, _ = call(port, "REQCFG", [], "packed", packed="TRUE")
    check(fields.get("ErrCode") == "1" and fields.get("Result") == "Режим aPacked=true не поддерживается", repr(fields))
    # The properties in a multi-reference element of the body.
    fields, rows, _ = call(port, "REQCFG", [], "multiref", multiref=True)
    ok_answer(fields, "multiref")
    check(len(rows) == 4, "multiref rows %d" % len(rows))
    # A userid written on a line of its own.
    fields, _, _ = call(port, "REQCFG", [], "userid-lines", userid="\n    emcos\n  ")
    ok_answer(fields, "userid on its own line")
    # The answer's attachment id: the third part's Content-ID, else the fixed one.
    fields, _, _ = call(port, "REQCFG", [], "cid", answer_id="partner-answer-7")
    check(fields.get("href") == "cid:partner-answer-7" and fields.get("data-id") == "<partner-answer-7>", repr(fields))
    # Without a third part, without its Content-ID, or with one not in angle brackets: the fixed id.
    for parts, cid in ((2, None), (3, None), (3, "=plain-id"), (3, "=<>"), (3, "=<open")):
        fields, _, _ = call(port, "REQCFG", [], "nocid", parts=parts, answer_id=cid)
        check(fields.get("href") == "cid:737B3B72-BF59-4B34-BF87-D4649CF8B644", "%d parts, %r: %r" % (parts, cid, fields))
    # A request packet without FIELDS.
    ctype, body = request(envelope("REQCFG"), b"<DATAPACKET><ROWDATA/></DATAPACKET>")
    status, atype, data = post(port, ctype, body)
    check(status == 200 and "Не найден тег 'FIELDS'".encode() in data, "no FIELDS: %d %r" % (status, data[:400]))
    # A request without a boundary in its Content-Type is split with the default boundary.
    ctype, body = request(envelope("REQCFG"), packet([]), boundary="MIME_Qorbx_boundary1234567890")
    status, atype, data = post(port, "multipart/related", body)
    check(status == 200 and b"<ErrCode>0</ErrCode>" in data, "default boundary: %d %r" % (status, data[:300]))
    check(atype == 'multipart/related; boundary="MIME_Qorbx_boundary1234567890"', atype)
    # Another page below /soap answers the closing delimiter only.
    status, atype, data = post(port, ctype, body, "/soap/Other")
    check(status == 200 and data == b"--MIME_Qorbx_boundary1234567890--", "other page: %d %r" % (status, data))


def case_faults(port):
    text = fault(port, envelope(None), "nofunc")
    check(text == "Неподдерживаемая ф-я 'EMPTY', разрешено REQML, REQCFG или REQDS", "no func: %r" % text)
    text = fault(port, envelope("REQXX"), "badfunc")
    check(text == "Неподдерживаемая ф-я 'REQXX', разрешено REQML, REQCFG или REQDS", "bad func: %r" % text)
    text = fault(port, b"<Envelope><Head/></Envelope>", "nobody")
    check(text == "Не найден тег 'Body'", "no body: %r" % text)
    # A plain XML request (no MIME parts) is told what is expected.
    status, atype, payload = post(port, "text/xml; charset=utf-8", envelope("REQCFG"))
    keep("plain-fault.xml", payload)
    plain = ElementTree.fromstring(payload).find(".//{%s}Fault/faultstring" % SOAP_ENV)
    check(status == 500 and plain is not None and "multipart/related" in plain.text and "Body" not in plain.text,
          "plain XML: %d %r" % (status, payload))
    text = fault(port, envelope("REQCFG", userid="intruder"), "stranger")
    check(text == "Пользователь не допущен к обмену", "unknown userid: %r" % text)
    text = fault(port, envelope("REQCFG", userid=None), "nouser")
    check(text == "Пользователь не допущен к обмену", "no userid: %r" % text)
    # A part head that never ends, and a part longer than the body.
    conn_type = "multipart/related; boundary=\"X\""
    for name, body in (("openhead", b"--X\r\nContent-Type: text/xml\r\n"),
                       ("longpart", b"--X\r\nContent-Length: 100000\r\n\r\n<a/>\r\n--X--")):
        status, atype, payload = post(port, conn_type, body)
        keep(name + "-fault.xml", payload)
        check(status == 500 and "Не найден конец заголовка блока".encode() in payload, "%s: %d %r" % (name, status, payload))
    body = b"".join(b"--X\r\nA: b\r\n\r\n%d\r\n" % i for i in range(6)) + b"--X--"
    status, atype, payload = post(port, conn_type, body)
    check(status == 500 and b"Fault" in payload, "six parts: %d %r" % (status, payload))


def case_refused(port):
    """Run while WebService.xml names no users, or only other client addresses."""
    text = fault(port, envelope("REQCFG"), "refused")
    check(text is not None and text != "" and "REQCFG" not in (text or ""), "refused: %r" % text)
    print(text)


def main():
    port, case = int(sys.argv[1]), sys.argv[2]
    folder = sys.argv[3] if len(sys.argv) > 3 else None
    {"reqcfg": case_reqcfg, "reqml": case_reqml, "reqds": case_reqds, "forms": case_forms,
     "faults": case_faults, "refused": case_refused}[case](port)
    if folder:
        for name, data in saved:
            path = os.path.join(folder, case + "-" + name)
            with open(path, "wb") as out:
                out.write(data)
            lint = subprocess.run(["/usr/bin/xmllint", "--noout", path], capture_output=True, text=True)
            check(lint.returncode == 0, "xmllint %s: %s" % (path, lint.stderr))
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
