// SPDX-License-Identifier: MIT
#pragma once

#include <QPoint>
#include <QSize>

// The slow walk that keeps a still display from marking the screen: the content stands a few
// pixels off its designed place, and one step moves it by one pixel, along a path that passes
// every place within reach before it comes back. Plain functions over values.
namespace Drift {

// The path spans about this share of the area's width and of its height.
constexpr double Share = 0.01;

// How far the content may stand off its place, in pixels each way (left and right, up and
// down), in an area of size pixels: half of Share of each side, rounded down. An area under 200
// pixels a side has no room to drift in that direction.
QSize reach(QSize area);

// The number of steps after which the path repeats: at least 1.
int period(QSize reach);

// Where the content stands after step steps (any number, also beyond a period), relative to its
// designed place. Step 0 is the place itself. Two consecutive steps differ by one pixel, across
// or down, never both; every offset within reach comes up once in each half of a period: the
// path runs through the rows one after the other, each in the opposite sense to the one before,
// and then back the same way.
QPoint offset(qint64 step, QSize reach);

}
