/*
 * Builds the program's queries and calls, each as a new object the caller owns. A builder fills in
 * name, connection, text lines, parameters and expected fields, and does not open or execute what
 * it makes. Placeholders in the text have to match parameter names, and callers look parameters
 * and fields up by those names, so a rename must be made in every place. For the calls the order
 * of the output parameters counts as well, because results are copied by position.
 */
#include "db/Statements.h"

namespace db::statements {

namespace {
using D = ParamDirection;
using T = ParamType;
using K = FieldKind;
} // namespace

std::unique_ptr<PgQuery> makeSchemaNameQuery(PgConnection *conKez)
{
    // schema_name.* keeps the joined table's columns out of the result. The company list in the
    // diagnostics sets utiliz and then shows firma and schema_name, in the order of firma given
    // here.
    return std::make_unique<PgQuery>(
        QStringLiteral("dsSchemaName"), conKez,
        QStringList{
            QStringLiteral("select schema_name.* "),
            QStringLiteral("from schema_name "),
            QStringLiteral("join utiliz_schema on schema_name.schema_name = utiliz_schema.schema_name"),
            QStringLiteral("where utiliz = :utiliz "),
            QStringLiteral("  and not discontinued "),
            QStringLiteral("order by firma"),
            QStringLiteral(";"),
        },
        std::vector<PgParam>{{QStringLiteral("utiliz"), T::String, D::Input}},
        std::vector<FieldDef>{
            {QStringLiteral("schema_name"), K::WideString, 50, true},
            {QStringLiteral("firma"), K::WideString, 50, true},
            {QStringLiteral("sediu"), K::WideString, 50, false},
            {QStringLiteral("holding_name"), K::WideString, 50, false},
            {QStringLiteral("da_nu_multi_firma"), K::Boolean, 0, true},
            {QStringLiteral("discontinued"), K::Boolean, 0, true},
            {QStringLiteral("ip_adr"), K::WideMemo, 0, false},
            {QStringLiteral("ip_adr_interna"), K::WideMemo, 0, false},
            {QStringLiteral("grup"), K::WideString, 50, false},
        });
}

std::unique_ptr<PgQuery> makeCredentialCheckQuery(PgConnection *conZav)
{
    // count(*) gives one row whatever is found: nr is 0 when no row has both values. The second
    // placeholder follows "=" directly, which convertPlaceholders accepts.
    return std::make_unique<PgQuery>(
        QStringLiteral("dsEmitent"), conZav,
        QStringList{
            QStringLiteral("select count(*) as nr"),
            QStringLiteral("from emitent"),
            QStringLiteral("where emitent = :emitent"),
            QStringLiteral("and operator_parola_sha =:operator_parola_sha"),
            QStringLiteral(";"),
        },
        std::vector<PgParam>{
            {QStringLiteral("emitent"), T::String, D::Input},
            PgParam(QStringLiteral("operator_parola_sha"), T::Unknown, D::Unspecified).secret(),
        },
        std::vector<FieldDef>{{QStringLiteral("nr"), K::LargeInt, 0, false}});
}

std::unique_ptr<PgQuery> makeApplicationsQuery(PgConnection *conZav)
{
    // distinct gives one row per aplicatie value even where emitent_menuzav holds several. The ";"
    // ends the placeholder's name, since it is no name character.
    return std::make_unique<PgQuery>(
        QStringLiteral("dsEmitentMenuzav"), conZav,
        QStringList{
            QStringLiteral("select distinct aplicatie"),
            QStringLiteral("from emitent_menuzav"),
            QStringLiteral("where emitent =:emitent;"),
        },
        std::vector<PgParam>{{QStringLiteral("emitent"), T::Unknown, D::Unspecified}},
        std::vector<FieldDef>{{QStringLiteral("aplicatie"), K::WideString, 50, true}});
}

std::unique_ptr<PgQuery> makeOperatorRowQuery(PgConnection *conZav)
{
    // Shares the name dsEmitent with the credential check, so the name alone does not tell the two
    // apart. It selects by emitent only.
    return std::make_unique<PgQuery>(
        QStringLiteral("dsEmitent"), conZav,
        QStringList{
            QStringLiteral("select *"),
            QStringLiteral("from emitent"),
            QStringLiteral("where emitent = :emitent ;"),
        },
        std::vector<PgParam>{{QStringLiteral("emitent"), T::Unknown, D::Unspecified}},
        std::vector<FieldDef>{
            {QStringLiteral("emitent"), K::WideString, 100, true},
            {QStringLiteral("operator_parola"), K::WideString, 20, false},
            {QStringLiteral("operator_parola_sha"), K::WideMemo, 0, false},
        });
}

std::unique_ptr<PgStoredProc> makeLoginCall(PgConnection *conZav)
{
    // Columns 0 to 3 of the answer go to the four outputs in the order listed, so danusuperlogin
    // takes the first. log_err is WideMemo: takeResult throws if column 2 is not of a character
    // type.
    return std::make_unique<PgStoredProc>(
        QStringLiteral("o_login"), conZav,
        QStringList{QStringLiteral("SELECT * FROM o_login(:pemitent, :pparola, :pparolasha)")},
        std::vector<PgParam>{
            {QStringLiteral("pemitent"), T::WideMemo, D::Input},
            PgParam(QStringLiteral("pparola"), T::WideMemo, D::Input).secret(),
            PgParam(QStringLiteral("pparolasha"), T::WideMemo, D::Input).secret(),
            {QStringLiteral("danusuperlogin"), T::Boolean, D::Output},
            {QStringLiteral("loged_in"), T::Boolean, D::Output},
            {QStringLiteral("log_err"), T::WideMemo, D::Output},
            {QStringLiteral("nrzileramasevalabilitateparola"), T::Integer, D::Output},
        });
}

std::unique_ptr<PgStoredProc> makeRateImportCall(PgConnection *conZav)
{
    // With no output parameter, takeResult returns before it looks at a row.
    return std::make_unique<PgStoredProc>(
        QStringLiteral("o_preluare_curs_bnr"), conZav,
        QStringList{QStringLiteral("SELECT * FROM o_preluare_curs_bnr(:pfisierxml)")},
        std::vector<PgParam>{{QStringLiteral("pfisierxml"), T::WideMemo, D::Input}});
}

} // namespace db::statements
