// SPDX-License-Identifier: MIT
#pragma once

#include "commondialog.h"

#include <QList>

// Pickers that record what they were asked and play scripted answers in order instead of asking
// anyone. A call with no answer left is a cancellation.
class FakeCommonDialog : public CommonDialog
{
public:
    std::optional<FileChoice> chooseFile(const FileRequest &request, QWidget *parent) override
    {
        fileRequests.append(request);
        parents.append(parent);
        return fileAnswers.isEmpty() ? std::nullopt : fileAnswers.takeFirst();
    }

    std::optional<QColor> chooseColour(const QColor &initial, QWidget *parent) override
    {
        colourRequests.append(initial);
        parents.append(parent);
        return colourAnswers.isEmpty() ? std::nullopt : colourAnswers.takeFirst();
    }

    void showError(const QString &message, QWidget *) override { errors.append(message); }

    QList<std::optional<FileChoice>> fileAnswers;
    QList<std::optional<QColor>> colourAnswers;

    QList<FileRequest> fileRequests;
    QList<QColor> colourRequests;
    QList<QWidget *> parents;
    QStringList errors;
};
