#pragma once

#include "db/PgQuery.h"
#include "db/PgStoredProc.h"

#include <memory>

namespace db {

// Every statement the program sends to zav_kez and to a company database, each built with
// the SQL text, the parameters and the fields the windows and the sign-on read by name.
namespace statements {

std::unique_ptr<PgQuery> makeSchemaNameQuery(PgConnection *conKez);          // dsSchemaName
std::unique_ptr<PgQuery> makeCredentialCheckQuery(PgConnection *conZav);     // dsEmitent of frmKEZ
std::unique_ptr<PgQuery> makeApplicationsQuery(PgConnection *conZav);        // dsEmitentMenuzav
std::unique_ptr<PgQuery> makeOperatorRowQuery(PgConnection *conZav);         // dsEmitent of frmParola
std::unique_ptr<PgStoredProc> makeLoginCall(PgConnection *conZav);           // o_login
std::unique_ptr<PgStoredProc> makeRateImportCall(PgConnection *conZav);      // o_preluare_curs_bnr

} // namespace statements
} // namespace db
