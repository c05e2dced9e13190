// A plain ODBC connection for the reference figures: what the core's calls are measured against.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

// Opens an ODBC connection in the constructor and releases it in the destructor; callers check
// ok() before using dbc(). Copying is deleted because two objects would free the same handles.
class RawConnection {
 public:
  explicit RawConnection(std::string cs) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // Must precede allocating the connection handle, which needs the version set.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLRETURN r = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS,
                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    ok_ = r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
  }
  ~RawConnection() {
    // Teardown reverses setup: disconnect, then connection, then environment.
    if (ok_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return ok_; }
  SQLHDBC dbc() const { return dbc_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool ok_ = false;
};
