// Converts a web page into the body of a note in ENML: the page is repaired with tidy, read as
// events and written through the ENML handler chain, keeping only ENML's elements with the
// attributes the ENML attribute table permits; images known to the media info become "en-media"
// references to the note's resources.
#pragma once

#include "webcontent/TWMarkupDriver.h"

#include <QHash>
#include <QSet>
#include <QVariantMap>


class TWENMLConverter : public TWMarkupDriver
{
public:
    // The system identifier of the service's ENML 2 DTD, as the header names it.
    static inline const QString TWENMLDTDSystemIdentifier = QStringLiteral("http://xml.evernote.com/pub/enml2.dtd");

    // The ENML body of `html` (or, with `addHeader`, a complete ENML document around it). A null
    // text when tidy cannot repair the page; `error` then holds tidy's error.
    static QString enmlWithHtml(const QString &html, const QString &baseUrl, const QVariantMap &mediaInfo,
                                bool addHeader = false, bool cleanStyle = true, platform::Error *error = nullptr);

    // One conversion of already repaired text.
    TWENMLConverter(const QString &xhtml, const QString &baseUrl, const QVariantMap &mediaInfo,
                    bool addHeader = false, bool cleanStyle = true);

    void convert() { read(); }
    QString enml() const;

    static const QSet<QString> &elements();
    static const QHash<QString, QSet<QString>> &attributes();

    void readerDidStartElement(TWHTMLEventReader &reader, const QString &name,
                               const QMap<QString, QString> &attributes) override;
    void readerDidEndElement(TWHTMLEventReader &reader, const QString &name) override;

private:
    TWENMLConverter(const QByteArray &xhtmlUTF8, const QString &baseUrl, const QVariantMap &mediaInfo,
                    bool addHeader, bool cleanStyle);

    QString writtenName(const QString &name) const;

    bool m_addHeader; // constant after construction
    int m_depth = 0; // open elements of the input
};
