// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The folder where a player-side program keeps the covers it hands the saver, one file per
// picture: the saver loads a path, and a path it gets must stay put while it shows it, so a
// player's own file (deleted or reused at the next track) is never passed on.
//
// Files are named by their content, so that the same cover (an album's tracks) is one file under
// one path, and are whole before they have their name. The folder is made with mode 0700; the
// last `keep` files stay, and the destructor removes the folder once open() made or took it.
class CoverFolder
{
public:
    // The largest cover a bridge reads, fetches or keeps, in bytes: a picture larger than this is
    // no cover worth showing, and one claiming more is refused before it is read.
    static constexpr qint64 MaxBytes = 10 * 1024 * 1024;

    explicit CoverFolder(const QString &directory, int keep = 16);
    ~CoverFolder();
    CoverFolder(const CoverFolder &) = delete;
    CoverFolder &operator=(const CoverFolder &) = delete;

    // Makes the folder when missing, or takes it when it is ours: refuses a link, a non-folder
    // or another user's folder, and narrows one of ours that others may enter. A one-line error
    // on failure, empty on success.
    QString open();
    bool isOpen() const { return m_isOpen; }
    const QString &directory() const { return m_directory; }

    // The file holding bytes, or empty when they are no picture (PictureContent::isPicture), the
    // folder isn't open or the file can't be written. The newest file; the oldest beyond keep go.
    QString store(const QByteArray &bytes);
    // Whether path is one of the files kept now.
    bool holds(const QString &path) const { return m_files.contains(path); }

    // The folder's default place for program (such as "velorin-mpris"): inside the user's private
    // runtime folder, the one that holds the devices and the lock (RuntimeDirectory). Empty when
    // there is none; open() then says why.
    static QString defaultDirectory(const QString &program);

private:
    QString m_directory;
    int m_keep;
    bool m_isOpen = false;
    QStringList m_files; // oldest first
    quint64 m_nameKeys[2] = {};
};
