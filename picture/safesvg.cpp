// SPDX-License-Identifier: MIT
#include "safesvg.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace SafeSvg {

namespace {

// The local part of a qualified name: "xlink:href" -> "href".
QStringView localName(QStringView qualified)
{
    const qsizetype colon = qualified.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

bool isDroppedElement(QStringView name)
{
    return name == QLatin1String("script") || name == QLatin1String("style")
        || name == QLatin1String("foreignObject") || name == QLatin1String("animation");
}

bool isInlinePicture(QStringView href)
{
    const QStringView value = href.trimmed();
    for (const char *prefix : { "data:image/png;", "data:image/jpeg;", "data:image/bmp;" })
        if (value.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    return false;
}

bool isLocalReference(QStringView href)
{
    return href.trimmed().startsWith(QLatin1Char('#'));
}

// True when every url(...) in value names a part of the document.
bool urlsAreLocal(QStringView value)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = value.indexOf(QLatin1String("url("), from, Qt::CaseInsensitive);
        if (at < 0)
            return true;
        QStringView rest = value.mid(at + 4).trimmed();
        if (rest.startsWith(QLatin1Char('"')) || rest.startsWith(QLatin1Char('\'')))
            rest = rest.mid(1).trimmed();
        if (!rest.startsWith(QLatin1Char('#')))
            return false;
        from = at + 4;
    }
}

// Escapes in CSS (url\28 ...) could hide a url( from the check above; no SVG libemf2svg writes
// has a backslash in an attribute.
bool isAllowedAttribute(QStringView name, QStringView value)
{
    if (name == QLatin1String("xml:base"))
        return false;
    if (localName(name) == QLatin1String("href"))
        return isLocalReference(value);
    if (value.contains(QLatin1Char('\\')))
        return false;
    return urlsAreLocal(value);
}

} // namespace

QByteArray neutralised(const QByteArray &svg)
{
    QXmlStreamReader reader(svg);
    // Names are copied as written, prefixes and "xmlns" declarations included.
    reader.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    int droppedDepth = 0; // inside a dropped element: how deep
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument();
            break;
        case QXmlStreamReader::StartElement: {
            if (droppedDepth > 0) {
                ++droppedDepth;
                break;
            }
            const QStringView name = reader.qualifiedName();
            const QXmlStreamAttributes attributes = reader.attributes();
            bool isDropped = isDroppedElement(localName(name));
            if (localName(name) == QLatin1String("image")) {
                bool hasPicture = false;
                for (const QXmlStreamAttribute &attribute : attributes)
                    if (localName(attribute.qualifiedName()) == QLatin1String("href"))
                        hasPicture = isInlinePicture(attribute.value());
                isDropped = isDropped || !hasPicture;
            }
            if (isDropped) {
                droppedDepth = 1;
                break;
            }
            writer.writeStartElement(name.toString());
            for (const QXmlStreamAttribute &attribute : attributes) {
                const QStringView attributeName = attribute.qualifiedName();
                const bool isPictureLink = localName(name) == QLatin1String("image")
                    && localName(attributeName) == QLatin1String("href");
                if (isPictureLink || isAllowedAttribute(attributeName, attribute.value()))
                    writer.writeAttribute(attributeName.toString(), attribute.value().toString());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (droppedDepth > 0)
                --droppedDepth;
            else
                writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (droppedDepth == 0)
                writer.writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::EndDocument:
            writer.writeEndDocument();
            break;
        default:
            // The document type declaration, entity references, processing instructions and
            // comments: none is needed to draw, and each could pull in something from outside.
            break;
        }
    }
    if (reader.hasError())
        return QByteArray();
    return out;
}

} // namespace SafeSvg
