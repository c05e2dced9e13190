// What the controlling station makes of a received I-frame: mode 1 puts the single-point and
// measured values of an interrogation into the data document, mode 0 the special-use answers of
// this system's own controlled stations. Every object is read only as far as the received frame
// holds it: a frame too short for its data unit identifier and first object address, or longer
// than the largest APDU, is dropped with a trace; a count beyond what the frame holds is cut to
// it with a trace.
#pragma once

#include <cstdint>

#include "protocols/iecsrv/data_doc.h"
#include "protocols/iecsrv/srv.h"

namespace iecsrv {

// Mode 1: one received APDU of `size` bytes into the document ("now" stamps the values without a
// time tag). True when it terminated the interrogation (type 100, cause 10): the caller finishes
// the document; the interrogation state is then 1.
bool ReadInterrogation(srv* s, DataDoc* doc, const uint8_t* apdu, int size, uint32_t now);

// Mode 0: one received APDU. True when it terminated a request while a document is open: the
// caller finishes the document and clears the pending request; nothing else is done with it.
bool ReadAnswer(srv* s, DataDoc* doc, const uint8_t* apdu, int size);

}  // namespace iecsrv
