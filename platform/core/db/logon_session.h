// The logon shared by the operator programs of one desktop session (see ShareLogon in volmora.h):
// the session record in the status store, its key and its idle expiry.
#pragma once

namespace vcore::logon {

// Whether this process shares its logon (ShareLogon).
bool Shared();
void SetShared(bool on);

// The user id of this desktop session's live record, marked used now; 0 when there is none or
// it has expired (an expired record is removed); -1 when the store cannot be read.
int SessionUser();
// Writes the record for the user (a new logon).
void WriteSession(int user_id);
// Removes the record (log off).
void EndSession();

}  // namespace vcore::logon
