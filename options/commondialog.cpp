// SPDX-License-Identifier: MIT
#include "commondialog.h"

#include <QMessageBox>

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

const QString MatchEverything = QStringLiteral("*");

QString translatePattern(const QString &pattern)
{
    // In the list's format "*.*" is the "all files" pattern; Qt's wildcard would demand a dot and
    // hide names without one, which on Linux is most programs.
    if (pattern == QLatin1String("*.*"))
        return MatchEverything;

    // Each letter turns into four characters ("a" becomes "[aA]"), so four times the length is the
    // most the result can need.
    QString translated;
    translated.reserve(pattern.size() * 4);
    // Inside a bracket set, characters are copied unchanged up to and including the closing ']'.
    // For "[ab]x", "[ab]" is kept and x becomes "[xX]".
    bool inSet = false;
    for (const QChar c : pattern) {
        if (inSet) {
            translated.append(c);
            inSet = c != QLatin1Char(']');
        } else if (c == QLatin1Char('[')) {
            translated.append(c);
            inSet = true;
        } else if (c == QLatin1Char(' ')) {
            // Qt splits a filter's pattern list at blanks, so a blank becomes '?' and matches any
            // single character.
            translated.append(QLatin1Char('?'));
        } else if (c.toLower() != c.toUpper()) {
            // Only characters whose lower and upper forms differ become a set. For "A1" the result
            // is "[aA]1".
            translated.append(QLatin1Char('['));
            translated.append(c.toLower());
            translated.append(c.toUpper());
            translated.append(QLatin1Char(']'));
        } else {
            translated.append(c);
        }
    }
    return translated;
}

}

QStringList toNameFilters(const QString &filterList)
{
    if (filterList.isEmpty())
        return {};
    // The parts alternate between a description at even index i and its patterns at i + 1. For
    // "All|*.*|Pics", entry 0 is "All (*)" and entry 1, which has no patterns, is "Pics (*)".
    const QStringList parts = filterList.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QStringList patterns;
        if (i + 1 < parts.size()) {
            const QStringList listed = parts.at(i + 1).split(QLatin1Char(';'));
            for (const QString &pattern : listed) {
                const QString trimmed = pattern.trimmed();
                if (!trimmed.isEmpty())
                    patterns.append(translatePattern(trimmed));
            }
        }
        // An entry left with no patterns, because its pattern part is blank or missing, matches
        // every name.
        if (patterns.isEmpty())
            patterns.append(MatchEverything);
        filters.append(parts.at(i) + QStringLiteral(" (") + patterns.join(QLatin1Char(' '))
                       + QLatin1Char(')'));
    }
    return filters;
}

QString startFolder(const QString &initialLocation)
{
    if (initialLocation.isEmpty())
        return {};
    QFileInfo info(initialLocation);
    if (info.isDir())
        return info.absoluteFilePath();
    QString folder = info.absolutePath();
    // A path stored long ago may name a folder that has since gone; opening its nearest living
    // ancestor keeps the user close to where the file was.
    while (!QFileInfo(folder).isDir()) {
        // Climbing stops at the root, where absolutePath returns the folder itself. For
        // "/gone/deeper/x.png", the search tries "/gone/deeper", then "/gone", then "/".
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

std::optional<FileChoice> WidgetCommonDialog::chooseFile(const FileRequest &request,
                                                         QWidget *parent)
{
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The descriptions already say which files they show; the translated patterns would only
    // repeat that less readably.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    const QStringList filters = toNameFilters(request.filter);
    dialog.setNameFilters(filters);
    // An index out of range leaves Qt's own first filter selected, without failing.
    if (request.filterIndex >= 0 && request.filterIndex < filters.size())
        dialog.selectNameFilter(filters.at(request.filterIndex));
    const QString folder = startFolder(request.initialLocation);
    // An empty folder leaves the picker's starting directory to Qt.
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);

    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // ExistingFile mode allows one file, but an accepted dialog is still checked for an empty list
    // before the first entry is taken.
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    const QString fullPath = chosen.constFirst();
    // The name is the chosen file without its folder, for fields that show names only.
    return FileChoice { fullPath, QFileInfo(fullPath).fileName() };
}

std::optional<QColor> WidgetCommonDialog::chooseColour(const QColor &initial, QWidget *parent)
{
    QColorDialog dialog(initial, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedColor();
}

void WidgetCommonDialog::showError(const QString &message, QWidget *parent)
{
    // The message box borrows the parent window's title, or has none when there is no parent.
    QMessageBox::warning(parent, parent ? parent->windowTitle() : QString(), message);
}
