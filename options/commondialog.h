// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// What the options window asks of a file picker.
struct FileRequest
{
    QString title;
    // The entries the user can filter by, as "description|pattern|description|pattern...": a
    // description shown as it stands, then its patterns separated by ';' ("*.gif;*.jpg").
    QString filter;
    // The entry selected when the picker opens, counted from 0.
    int filterIndex = 0;
    // Where the picker opens: a folder, or the full path of a file (the picker opens in that
    // file's folder). Empty leaves the choice to the picker.
    QString initialLocation;
    // The file name offered when the picker opens, relative to the initial location.
    QString fileName;
};

// A confirmed file choice.
struct FileChoice
{
    QString fullPath;
    QString name; // the file name without its folder
};

// The pickers of the options window: one file-open picker and one colour picker. Neither ever
// offers a read-only check box or writes anything; a cancelled picker gives back nothing.
//
// Both calls are modal to the parent and block in a nested event loop until the user answers, so
// events of other windows are still handled meanwhile.
class CommonDialog
{
public:
    virtual ~CommonDialog() = default;

    // Asks for one existing file. Nothing when the user cancels.
    virtual std::optional<FileChoice> chooseFile(const FileRequest &request, QWidget *parent) = 0;

    // Asks for a colour, starting at initial. Nothing when the user cancels.
    virtual std::optional<QColor> chooseColour(const QColor &initial, QWidget *parent) = 0;

    // Tells the user that something they asked for failed; one line, returns once acknowledged.
    virtual void showError(const QString &message, QWidget *parent) = 0;
};

// The pickers as Qt's file and colour dialogs.
class WidgetCommonDialog : public CommonDialog
{
public:
    std::optional<FileChoice> chooseFile(const FileRequest &request, QWidget *parent) override;
    std::optional<QColor> chooseColour(const QColor &initial, QWidget *parent) override;
    void showError(const QString &message, QWidget *parent) override;
};

// Translates a "description|pattern;pattern|..." list into Qt's name filters, one per entry and in
// the same order, each "description (pattern pattern)", so that the entries keep their indices.
//
// The description is kept as it stands: it may carry a parenthesised pattern text of its own,
// which Qt would otherwise mistake for the patterns; only the last parentheses count there, and a
// dialog that hides the filter details shows exactly the description.
//
// The patterns are made to match as users of the list's format expect on any Qt backend, even a
// case-sensitive one: "*.*" matches every name, dotted or not; letters match either case
// ("*.jpg" becomes "*.[jJ][pP][gG]"); a blank, which would split Qt's pattern list, matches any
// one character. Character sets already in a pattern are kept as they are. An entry without
// patterns, or a description without a pattern after it, matches every name.
QStringList toNameFilters(const QString &filterList);

// The folder a picker should open for an initial location: the location itself when it is a
// folder, otherwise the folder of the file it names; when that is gone, the nearest folder above
// it that still exists. Empty for an empty location.
QString startFolder(const QString &initialLocation);
