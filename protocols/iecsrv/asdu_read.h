// What the controlling station makes of a received I-frame: mode 1 puts the single-point and
// measured values of an interrogation into the data document, mode 0 the special-use answers of
// this system's own controlled stations. A value is stored with its time and its quality: the
// single point's state, a normalized value as the fraction it stands for, the quality descriptor
// and an invalid time tag as the archive's attribute word. A refusal of the peer (a negative
// confirmation) ends the interrogation or request it answers. Every object is read only as far as the received frame
// holds it: a frame too short for its data unit identifier and first object address, or longer
// than the largest APDU, is dropped with a trace; a count beyond what the frame holds is cut to
// it with a trace.
#pragma once

#include <cstdint>

#include "protocols/iecsrv/data_doc.h"
#include "protocols/iecsrv/srv.h"

namespace iecsrv {

// Mode 1: one received APDU of `size` bytes ("now" stamps the values without a time tag). Values
// sent for the interrogation (causes 20-36) go into `doc`, which its termination finishes; values
// sent for any other cause (spontaneous, periodic, requested ...) into `at_once`, which the caller
// imports without waiting (NULL: into `doc` too). True when it ended the interrogation (type 100,
// cause 10, or a refusal): the caller finishes `doc`; the interrogation state is then 1.
bool ReadInterrogation(srv* s, DataDoc* doc, DataDoc* at_once, const uint8_t* apdu, int size, uint32_t now);

// Mode 0: one received APDU. True when it terminated a request while a document is open: the
// caller finishes the document and clears the pending request; nothing else is done with it. A
// refusal clears the pending request here.
bool ReadAnswer(srv* s, DataDoc* doc, const uint8_t* apdu, int size);

}  // namespace iecsrv
