// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// The SVG that libemf2svg writes for an EMF, made safe to render. libemf2svg copies EMF text into
// CDATA sections without escaping "]]>", so an EMF can put any markup it likes into the SVG: an
// <image> naming a local file would have Qt open that file with every image reader it has, past
// the helper's format list, its regular-file check and its pixel cap.
namespace SafeSvg {

// Parses svg and writes it again without anything that reaches outside the document:
// - an <image> stays only with an inline PNG, JPEG or BMP ("data:image/png;base64,..." and the
//   like); any other <image> is dropped with its content;
// - any other link ("href", "xlink:href", ...) stays only when it names a part of the document
//   ("#id"), and an attribute with a url(...) only when each names one;
// - <script>, <style>, <foreignObject> and <animation> elements are dropped with their content,
//   as are the document type declaration, processing instructions, comments and "xml:base";
// - CDATA sections become escaped text.
// Entity references that the document does not define are dropped too. Returns an empty array
// when svg is not well-formed XML.
QByteArray neutralised(const QByteArray &svg);

} // namespace SafeSvg
