#pragma once

#include "db/PgQuery.h"
#include "db/PgStoredProc.h"

#include <memory>

namespace db {

// The statements of the Management database and of a Company database, as stored in the
// components, with their declared parameters and fields.
namespace statements {

std::unique_ptr<PgQuery> makeSchemaNameQuery(PgConnection *conKez);          // dsSchemaName
std::unique_ptr<PgQuery> makeCredentialCheckQuery(PgConnection *conZav);     // dsEmitent of frmKEZ
std::unique_ptr<PgQuery> makeApplicationsQuery(PgConnection *conZav);        // dsEmitentMenuzav
std::unique_ptr<PgQuery> makeOperatorRowQuery(PgConnection *conZav);         // dsEmitent of frmParola
std::unique_ptr<PgStoredProc> makeLoginCall(PgConnection *conZav);           // o_login
std::unique_ptr<PgStoredProc> makeRateImportCall(PgConnection *conZav);      // o_preluare_curs_bnr

} // namespace statements
} // namespace db
