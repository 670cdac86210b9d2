// SPDX-License-Identifier: MIT
#include "coverlookup.h"

#include <QUrl>

namespace CoverLookup {

QString localPath(const QString &url)
{
    const QUrl parsed(url);
    // A host other than this one names a file elsewhere, never one here.
    const QString host = parsed.host();
    if (parsed.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0
        || !parsed.isLocalFile() || !(host.isEmpty() || host == QLatin1String("localhost")))
        return {};
    const QString path = parsed.toLocalFile();
    // Relative paths are refused.
    return path.startsWith(QLatin1Char('/')) ? path : QString();
}

ArtSource resolve(const QString &artUrl)
{
    if (artUrl.isEmpty())
        return {};
    // Checked before QUrl parsing; the bytes themselves are read only by decodeData().
    if (artUrl.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return { ArtSource::Kind::Data, {} };
    const QUrl parsed(artUrl);
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("file")) {
        const QString path = localPath(artUrl);
        // A file URL for another host or a relative path names nothing.
        return path.isEmpty() ? ArtSource() : ArtSource { ArtSource::Kind::File, path };
    }
    // Only http and https with a host count as network art; other schemes name nothing.
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !parsed.host().isEmpty())
        return { ArtSource::Kind::Network, {} };
    return {};
}

std::optional<QByteArray> decodeData(const QString &url, qint64 maxBytes)
{
    // data:[<media type>][;base64],<data>
    if (!url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    // Without a comma there is no data part, so the URL is malformed.
    if (comma < 0)
        return std::nullopt;
    // The part between "data:" (5 characters) and the comma, such as "image/png;base64".
    const QString header = url.mid(5, comma - 5);
    // Percent-decoding comes first, and base64 decoding only after it.
    const QByteArray payload = QByteArray::fromPercentEncoding(url.mid(comma + 1).toLatin1());
    QByteArray bytes = payload;
    if (header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) {
        // Surrounding whitespace is trimmed, and any invalid base64 gives nothing rather than
        // partial bytes.
        auto decoded = QByteArray::fromBase64Encoding(payload.trimmed(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        bytes = *decoded;
    }
    // The limit applies to the decoded bytes, not to the URL's length.
    if (bytes.isEmpty() || bytes.size() > maxBytes)
        return std::nullopt;
    return bytes;
}

}
