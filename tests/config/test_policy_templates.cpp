// The Group Policy templates shipped with the package (docs/admx-templates) against the keys
// the program reads: every policy offered writes a key the program knows, every key the
// program knows is offered, and each language file names every string and presentation the
// templates use. A key added to the program without its policy (or the other way round)
// fails here.
#include "config/Settings.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// The trailing backslash leaves the bare section name once this is cut off:
// "SOFTWARE\Policies\ZAV_KEZ\feed" gives "feed". readAdmx compares it case-sensitively, so the
// templates must spell the path the same way.
const QString PolicyRoot = QStringLiteral("SOFTWARE\\Policies\\ZAV_KEZ\\");

// readAdmx fills key in two steps, "database/" from the policy element and then the value's name
// from an element inside it. A key still ending in a slash therefore marks a policy without a
// value.
struct Policy {
    QString name;
    QString key;            // "section/value", as the settings file names it
    QStringList elementIds; // the ids its presentation must refer to
};

struct Templates {
    QList<Policy> policies;
    QSet<QString> strings;       // $(string.X) used
    QSet<QString> presentations; // $(presentation.X) used
    QStringList faults;
};

// Gives empty bytes both for a file that cannot be opened and for an empty one; the callers take
// either as a failed test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The anchored pattern counts an attribute that is a reference as a whole: "$(string.PassFile)"
// puts "PassFile" among the strings, while text with a reference in its middle is passed over.
void collectReferences(const QString &text, Templates &templates)
{
    static const QRegularExpression reference(QStringLiteral("^\\$\\((string|presentation)\\.([^)]+)\\)$"));
    const auto match = reference.match(text);
    if (!match.hasMatch())
        return;
    (match.captured(1) == u"string" ? templates.strings : templates.presentations) << match.captured(2);
}

// Goes through the start tags in document order, collecting references from their attributes and
// faults without stopping. End tags are not looked at, so an element with a valueName is counted
// to the policy opened last.
Templates readAdmx(const QByteArray &bytes)
{
    Templates templates;
    QXmlStreamReader xml(bytes);
    // Points into templates.policies, whose append may move the elements, so it must be set anew
    // straight after an append.
    Policy *current = nullptr;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        for (const QXmlStreamAttribute &attribute : attributes)
            collectReferences(attribute.value().toString(), templates);
        const auto name = xml.name();
        if (name == u"policy") {
            templates.policies.append({attributes.value(QLatin1String("name")).toString(), QString(), {}});
            current = &templates.policies.last();
            const QString key = attributes.value(QLatin1String("key")).toString();
            if (attributes.value(QLatin1String("class")) != u"Machine")
                templates.faults << current->name + QStringLiteral(" is not a machine policy");
            // After a fault here the key stays empty, without its slash, so the policy's first
            // value element is then also reported as more than one value.
            if (!key.startsWith(PolicyRoot) || key.mid(PolicyRoot.size()).contains(u'\\'))
                templates.faults << current->name + QStringLiteral(" writes under ") + key;
            else
                current->key = key.mid(PolicyRoot.size()) + u'/';
            if (attributes.hasAttribute(QLatin1String("valueName")))
                templates.faults << current->name + QStringLiteral(" writes a value of its own, not an element's");
        } else if (current && attributes.hasAttribute(QLatin1String("valueName"))) {
            // "database/" becomes "database/passfile" with the first value; a second valueName no
            // longer finds the slash at the end and is a fault.
            if (!current->key.endsWith(u'/'))
                templates.faults << current->name + QStringLiteral(" has more than one value");
            current->key += attributes.value(QLatin1String("valueName")).toString();
            current->elementIds << attributes.value(QLatin1String("id")).toString();
        }
    }
    // atEnd() is also true after a parse error, so the loop stops there and what was read before
    // it is kept.
    if (xml.hasError())
        templates.faults << QStringLiteral("not well-formed: ") + xml.errorString();
    for (const Policy &policy : std::as_const(templates.policies)) {
        if (policy.key.endsWith(u'/'))
            templates.faults << policy.name + QStringLiteral(" writes no value");
    }
    return templates;
}

// What a language file lacks of what the templates use.
QStringList languageFaults(const Templates &templates, const QByteArray &adml)
{
    QSet<QString> strings;
    QMap<QString, QSet<QString>> presentationRefs;
    QXmlStreamReader xml(adml);
    QString presentation;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == u"string") {
            strings << attributes.value(QLatin1String("id")).toString();
        } else if (xml.name() == u"presentation") {
            presentation = attributes.value(QLatin1String("id")).toString();
            // operator[] creates the entry with an empty set, so a presentation that shows no
            // elements still counts as present.
            presentationRefs[presentation];
        } else if (!presentation.isEmpty() && attributes.hasAttribute(QLatin1String("refId"))) {
            presentationRefs[presentation] << attributes.value(QLatin1String("refId")).toString();
        }
    }
    QStringList faults;
    if (xml.hasError())
        faults << QStringLiteral("not well-formed: ") + xml.errorString();
    for (const QString &id : templates.strings) {
        if (!strings.contains(id))
            faults << QStringLiteral("no string ") + id;
    }
    for (const QString &id : templates.presentations) {
        if (!presentationRefs.contains(id))
            faults << QStringLiteral("no presentation ") + id;
    }
    for (const Policy &policy : templates.policies) {
        for (const QString &element : policy.elementIds) {
            // Looked up by the policy's own name, so a presentation must carry its policy's name
            // as its id. Without one, value() gives an empty set and the policy's elements are
            // reported one by one.
            if (!presentationRefs.value(policy.name).contains(element))
                faults << QStringLiteral("presentation %1 shows no %2").arg(policy.name, element);
        }
    }
    faults.sort();
    return faults;
}

// The keys offered that the program does not read ("+key") and those it reads that are not
// offered ("-key"), sorted; empty when the two agree.
QStringList drift(const Templates &templates)
{
    QSet<QString> offered;
    for (const Policy &policy : templates.policies)
        offered << policy.key;
    QSet<QString> read;
    for (const char *key : config::KnownSettingsKeys)
        read << QLatin1String(key);
    QStringList differences;
    // With pass_file offered and passfile read, the two subtractions give "+database/pass_file"
    // and "-database/passfile". Plus sorts before minus, the order in which driftIsFound expects
    // them.
    for (const QString &key : offered - read)
        differences << u'+' + key;
    for (const QString &key : read - offered)
        differences << u'-' + key;
    differences.sort();
    return differences;
}

} // namespace

// The ADMX file is read once into admx; tests that need a different one change a copy, so they do
// not depend on their order.
class TestPolicyTemplates : public QObject {
    Q_OBJECT

    QByteArray admx;

private Q_SLOTS:
    void initTestCase()
    {
        admx = readAll(QStringLiteral(ZAV_ADMX_DIR "/ZAV_KEZ.admx"));
        QVERIFY2(!admx.isEmpty(), ZAV_ADMX_DIR "/ZAV_KEZ.admx cannot be read");
    }

    void templatesOfferExactlyTheKeysTheProgramReads()
    {
        const Templates templates = readAdmx(admx);
        QVERIFY2(templates.faults.isEmpty(), qPrintable(templates.faults.join(u'\n')));
        const QStringList differences = drift(templates);
        QVERIFY2(differences.isEmpty(),
                 qPrintable(QStringLiteral("+ offered but not read, - read but not offered: ") + differences.join(u' ')));
        QStringList names;
        for (const Policy &policy : templates.policies)
            names << policy.name;
        // removeDuplicates() returns how many names it took out. drift() compares sets and would
        // not show a policy entered twice.
        QCOMPARE(names.removeDuplicates(), 0);
    }

    // The check itself finds drift both ways, and a policy that writes elsewhere.
    void driftIsFound_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a key without its policy") << "valueName=\"passfile\"" << "valueName=\"pass_file\""
                                                  << QStringList{"+database/pass_file", "-database/passfile"};
        // The first feed policy (the feed host) written under servers instead.
        QTest::newRow("a policy in the wrong section") << "key=\"SOFTWARE\\Policies\\ZAV_KEZ\\feed\""
                                                       << "key=\"SOFTWARE\\Policies\\ZAV_KEZ\\servers\""
                                                       << QStringList{"+servers/host", "-feed/host"};
    }
    void driftIsFound()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, expected);
        QByteArray changed = admx;
        // Changes the first occurrence alone, so the row for the wrong section needs the feed host
        // policy to come first under feed. A text that is not found fails the row, which would
        // otherwise compare unchanged templates.
        const qsizetype at = changed.indexOf(from.toUtf8());
        QVERIFY2(at >= 0, qPrintable(from));
        changed.replace(at, from.toUtf8().size(), to.toUtf8());
        QCOMPARE(drift(readAdmx(changed)), expected);
    }

    void everyLanguageNamesWhatTheTemplatesUse_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en-US", "ro-RO"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void everyLanguageNamesWhatTheTemplatesUse()
    {
        QFETCH(QString, language);
        const QByteArray adml = readAll(QStringLiteral(ZAV_ADMX_DIR "/%1/ZAV_KEZ.adml").arg(language));
        QVERIFY2(!adml.isEmpty(), qPrintable(language));
        const Templates templates = readAdmx(admx);
        // Templates in which no reference was recognised would pass the check below with nothing
        // to look for.
        QVERIFY(!templates.strings.isEmpty());
        const QStringList faults = languageFaults(templates, adml);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        // A string the file lacks is found.
        QByteArray cut = adml;
        const qsizetype at = cut.indexOf("<string id=\"PassFile\">");
        QVERIFY(at > 0);
        // The X goes just behind the opening quote and makes the id "XPassFile": the XML stays
        // well-formed, but the name the templates use is gone.
        cut.insert(at + qstrlen("<string id=\""), 'X');
        QVERIFY(languageFaults(templates, cut).contains(QStringLiteral("no string PassFile")));
    }
};

QTEST_GUILESS_MAIN(TestPolicyTemplates)
#include "test_policy_templates.moc"
