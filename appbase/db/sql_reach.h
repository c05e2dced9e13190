// What a SELECT typed or stored by a user may reach: not the user table (its password hashes and
// sheet keys), not PostgreSQL's ways of reaching a table from a text (unicode-escaped names, the
// *_to_xml functions), not the engines' functions that reach outside the database (files,
// libraries, large objects, other servers and sessions, settings, sleeps). The web's SQL page and
// the report fill's query links refuse such statements before they run.
#pragma once

#include <string_view>

namespace vapp {

// Why the statement must not run, or nullptr.
const char* SqlReachRefusal(std::string_view sql);

}  // namespace vapp
