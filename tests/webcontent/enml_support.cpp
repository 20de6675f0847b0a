/*
 * Supports the ENML tests by wrapping a converted body into a full note. The note is judged both
 * by the in-process TWENMLValidator and by the external xmllint tool against the DTD in the source
 * tree. Both sets of complaints are joined, so an empty result means both accepted it. Two text
 * checks spot characters XML forbids and addresses with a script scheme, and one call quiets the
 * web-content log.
 */
#include "enml_support.h"

#include "common/TestSupport.h"

#include "webcontent/TWENMLValidator.h"
#include "webcontent/TWMarkupLimits.h"

#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>

namespace enmltest {

QString dtdPath()
{
    return QStringLiteral(TARNWICK_TEST_SOURCE_DIR "/../../resources/enml2.dtd");
}

QString xmllintComplaints(const QString &document)
{
    // Only a document type written exactly this way, with either kind of quote, is rewritten. Its
    // identifier is pointed at the local DTD file, so xmllint validates against that file.
    static const QRegularExpression systemId(QStringLiteral("<!DOCTYPE en-note SYSTEM [\"'][^\"']*[\"']>"));
    QString local = document;
    local.replace(systemId, QStringLiteral("<!DOCTYPE en-note SYSTEM \"%1\">").arg(dtdPath()));
    testsupport::TempDir dir;
    QFile file(dir.path(QStringLiteral("note.enml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(local.toUtf8()) < 0)
        return QStringLiteral("cannot write the temporary note");
    file.close();
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--nonet"),
                                              QStringLiteral("--valid"), file.fileName()});
    if (!xmllint.waitForFinished(60000))
        return QStringLiteral("xmllint did not finish: %1").arg(xmllint.errorString());
    const QString output =
        QString::fromUtf8(xmllint.readAllStandardError() + xmllint.readAllStandardOutput());
    // Any output at all counts as a complaint, even with exit code 0, and the text is clipped to
    // 2000 characters. A process that fails to start is reported above as not finishing, with its
    // error string.
    if (xmllint.exitStatus() != QProcess::NormalExit || xmllint.exitCode() != 0 || !output.isEmpty())
        return QStringLiteral("xmllint (exit %1): %2").arg(xmllint.exitCode()).arg(output.left(2000));
    return {};
}

QString complaintsAboutBody(const QString &body)
{
    const QString document =
        QStringLiteral("<?xml version='1.0' encoding='utf-8'?>\n"
                       "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
                       "<en-note>%1</en-note>")
            .arg(body);
    TWENMLValidator validator;
    QString complaints;
    if (!validator.validateENML(document))
        complaints = QStringLiteral("validator: %1 (line %2, column %3)\n")
                         .arg(validator.error().userInfo.value(QStringLiteral("error")).toString())
                         .arg(validator.error().userInfo.value(QStringLiteral("line")).toInt())
                         .arg(validator.error().userInfo.value(QStringLiteral("column")).toInt());
    return complaints + xmllintComplaints(document);
}

bool holdsForbiddenCharacters(const QString &text)
{
    return TWMarkupLimits::withoutForbiddenCharacters(text) != text;
}

bool holdsScriptAddress(const QString &text)
{
    QString compact;
    // Space and every control character below it are dropped and the rest lower-cased. So "Java
    // Script:" with a tab inside still yields "javascript:". The scheme is searched for anywhere
    // in the text, not only at its start.
    for (QChar c : text) {
        if (c.unicode() > 0x20)
            compact += c.toLower();
    }
    return compact.contains(QLatin1String("javascript:")) || compact.contains(QLatin1String("vbscript:"));
}

void quietWebContentLog()
{
    // The rule is process-wide, and nothing here turns the log back on.
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.webcontent.info=false"));
}

} // namespace enmltest
