// SPDX-License-Identifier: MIT
#include "saverdesign.h"

#include "colour.h"
#include "settingsstore.h"

#include <QFontDatabase>

namespace SaverDesign {

const std::array<TextFieldDesign, 6> &textFields()
{
    // Built on the first call and kept for the rest of the program. textField() indexes it by the
    // enum's value, so its order must match PlayerMessages::Field. A geometry's first four values
    // place the field on the canvas: Title starts 240 twips in and is 10455 wide, ending at 10695
    // of the 10950.
    static const std::array<TextFieldDesign, 6> fields = { {
        { "Title",
          { 240, 120, 10455, 1455, 27.75f },
          Qt::AlignHCenter,
          true,
          &SettingsKeys::Title },
        { "Album",
          { 240, 1680, 10455, 615, 20.25f },
          Qt::AlignHCenter,
          false,
          &SettingsKeys::CDTitle },
        { "Artist",
          { 240, 7200, 10455, 735, 20.25f },
          Qt::AlignHCenter,
          false,
          &SettingsKeys::Artist },
        { "Time", { 240, 4440, 2535, 1095, 36.0f }, Qt::AlignHCenter, false, &SettingsKeys::Time },
        { "TotalTime",
          { 8160, 4440, 2535, 1095, 36.0f },
          Qt::AlignHCenter,
          false,
          &SettingsKeys::TotalTime },
        { "NextUp",
          { 240, 8040, 10455, 495, 15.75f },
          Qt::AlignLeft,
          false,
          &SettingsKeys::NextSong },
    } };
    return fields;
}

const TextFieldDesign &textField(PlayerMessages::Field field)
{
    // The index is not checked: field must be one of the six enumerators, or this reads past the
    // array.
    return textFields()[std::size_t(field)];
}

qint32 foreColour(PlayerMessages::Field field)
{
    // Every entry sets colourKey, so the dereference has a target for each of the six fields.
    return Colour::designColour(*textField(field).colourKey);
}

qint32 background()
{
    return Colour::designColour(SettingsKeys::Background);
}

QFont displayFont(float pointSize)
{
    // The font database is asked only once per process, so a face installed while the saver runs
    // is not seen.
    static const bool hasDesignFace
        = QFontDatabase::families().contains(QStringLiteral("Arial Black"));
    QFont font(hasDesignFace ? QStringLiteral("Arial Black") : QStringLiteral("DejaVu Sans"));
    // Arial Black is heavy at normal weight; the fallback face needs Black weight to come close to
    // it.
    font.setWeight(hasDesignFace ? QFont::Normal : QFont::Black);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setPointSizeF(pointSize);
    return font;
}

}
