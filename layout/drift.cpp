// SPDX-License-Identifier: MIT
#include "drift.h"

#include <cmath>

namespace Drift {

namespace {

struct Grid
{
    int columns;
    int rows;
};

Grid grid(QSize reach)
{
    return { 2 * qMax(0, reach.width()) + 1, 2 * qMax(0, reach.height()) + 1 };
}

// The place at index i of the one-way walk through the rows, as a column and a row.
QPoint place(qint64 i, Grid g)
{
    const int row = int(i / g.columns);
    const int along = int(i % g.columns);
    return { row % 2 == 0 ? along : g.columns - 1 - along, row };
}

// The index of a place on the one-way walk.
qint64 index(QPoint at, Grid g)
{
    const int along = at.y() % 2 == 0 ? at.x() : g.columns - 1 - at.x();
    return qint64(at.y()) * g.columns + along;
}

}

QSize reach(QSize area)
{
    const auto half = [](int side) { return int(std::floor(qMax(0, side) * Share / 2)); };
    return { half(area.width()), half(area.height()) };
}

int period(QSize reach)
{
    const Grid g = grid(reach);
    const int places = g.columns * g.rows;
    // Out along the walk and back, without standing twice on either end.
    return places > 1 ? 2 * places - 2 : 1;
}

QPoint offset(qint64 step, QSize reach)
{
    const Grid g = grid(reach);
    const int places = g.columns * g.rows;
    if (places <= 1)
        return {};
    const QPoint centre(g.columns / 2, g.rows / 2);
    const qint64 cycle = period(reach);
    // The walk starts where the centre lies on it, so that step 0 is the designed place.
    qint64 i = (index(centre, g) + step % cycle + cycle) % cycle;
    if (i >= places)
        i = cycle - i;
    return place(i, g) - centre;
}

}
