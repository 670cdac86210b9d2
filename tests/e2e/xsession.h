// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QPoint>
#include <QPointF>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Ends process if it still runs: SIGTERM, then SIGKILL for one that outlasts 10 s. The one way
// the tests end a program they started.
inline void endProcess(QProcess &process)
{
    constexpr int Timeout = 10000;
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(Timeout)) {
        process.kill();
        process.waitForFinished(Timeout);
    }
}

// A private X server for one scenario, and the command-line X tools that drive it.
//
// Xvfb picks a free display itself and names it through -displayfd, so parallel runs never race
// for a number. It runs without a window manager and with -noreset: the short-lived tool clients
// come and go, and a server that reset whenever the last of them left would forget the lock
// state (Num Lock) set up for the scenario.
//
// Every call waits for its tool, at most ToolTimeout, and a failure says why in error(). The
// destructor ends the server; windows still on it lose their connection.
class XSession
{
public:
    static constexpr int Width = 1024;
    static constexpr int Height = 768;
    static constexpr int ToolTimeout = 10000;

    XSession() = default;
    ~XSession() { stop(); }
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // The programs a session needs that are not on PATH; empty when all are there.
    static QStringList missingTools()
    {
        QStringList missing;
        for (const char *tool : { "Xvfb", "xdotool", "xmodmap", "xset" }) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                missing.append(QLatin1String(tool));
        }
        return missing;
    }

    // A screen of width x height pixels; the default is the Width x Height that pixel() and
    // movePointer() count in.
    bool start(int width = Width, int height = Height)
    {
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start(
            QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
              QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
              QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset") });
        if (!m_server.waitForStarted(ToolTimeout))
            return fail(QStringLiteral("Xvfb did not start: ") + m_server.errorString());
        while (!m_server.canReadLine()) {
            if (!m_server.waitForReadyRead(ToolTimeout))
                return fail(QStringLiteral("Xvfb did not name its display"));
        }
        m_display = QLatin1Char(':') + QString::fromLatin1(m_server.readLine().trimmed());
        return true;
    }

    void stop() { endProcess(m_server); }

    QString display() const { return m_display; }
    QString error() const { return m_error; }

    // base with DISPLAY naming this server.
    QProcessEnvironment environment(QProcessEnvironment base) const
    {
        base.insert(QStringLiteral("DISPLAY"), m_display);
        return base;
    }

    // Runs an X tool against this server; output, when given, receives its standard output.
    bool run(const QString &tool, const QStringList &arguments, QString *output = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
        process.start(tool, arguments);
        const QString command = tool + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
        if (!process.waitForFinished(ToolTimeout)) {
            process.kill();
            process.waitForFinished(ToolTimeout);
            return fail(command + QStringLiteral(" did not finish"));
        }
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput());
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            return fail(command + QStringLiteral(" failed: ")
                        + QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        }
        return true;
    }

    bool xdotool(const QStringList &arguments, QString *output = nullptr)
    {
        return run(QStringLiteral("xdotool"), arguments, output);
    }

    // Presses and releases the key that carries keysym in the server's keymap.
    //
    // By keycode, never by keysym name: given a keypad keysym, xdotool wraps the key in a press
    // and release of Num_Lock whatever the lock state, and Num_Lock is a key of its own to the
    // window that receives it. A bare keycode means what the server's lock state makes of it, as
    // on a real keyboard: keypad keysyms on the Num Lock level need Num Lock on.
    bool key(const QString &keysym)
    {
        const int code = keycode(keysym);
        if (code == 0)
            return fail(QStringLiteral("no key carries ") + keysym);
        return xdotool({ QStringLiteral("key"), QString::number(code) });
    }

    bool isNumLockOn(bool *on)
    {
        QString state;
        if (!run(QStringLiteral("xset"), { QStringLiteral("q") }, &state))
            return false;
        static const QRegularExpression numLock(QStringLiteral("Num Lock:\\s+(on|off)"));
        const QRegularExpressionMatch match = numLock.match(state);
        if (!match.hasMatch())
            return fail(QStringLiteral("xset q shows no Num Lock state"));
        *on = match.captured(1) == QLatin1String("on");
        return true;
    }

    // A point given in fractions of the screen, in pixels.
    static QPoint pixel(QPointF fraction)
    {
        return QPoint(int(fraction.x() * Width), int(fraction.y() * Height));
    }

    bool movePointer(QPointF fraction)
    {
        const QPoint at = pixel(fraction);
        return xdotool(
            { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()) });
    }

    // The id of the mapped window titled exactly name, or empty while there is none.
    QString visibleWindow(const QString &name) { return visibleWindows(name).value(0).trimmed(); }

    // The ids of every mapped window titled exactly name.
    QStringList visibleWindows(const QString &name)
    {
        QString ids;
        // xdotool search fails when it finds nothing; that is an answer here, not an error.
        if (!xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                       QStringLiteral("--name"),
                       QLatin1Char('^') + QRegularExpression::escape(name) + QLatin1Char('$') },
                     &ids)) {
            m_error.clear();
            return {};
        }
        return ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // A window's place on the screen, or an empty rectangle when it can't be had.
    QRect windowGeometry(const QString &id)
    {
        QString shell;
        if (!xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id },
                     &shell))
            return {};
        QHash<QString, int> values;
        for (const QString &line : shell.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            values.insert(line.section(QLatin1Char('='), 0, 0),
                          line.section(QLatin1Char('='), 1).toInt());
        return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                     values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    }

    QString focusedWindow()
    {
        QString id;
        return xdotool({ QStringLiteral("getwindowfocus") }, &id) ? id.trimmed() : QString();
    }

private:
    // The lowest keycode whose keysyms include keysym, from the server's own keymap; 0 if none.
    int keycode(const QString &keysym)
    {
        if (m_keycodes.isEmpty()) {
            QString table;
            if (!run(QStringLiteral("xmodmap"), { QStringLiteral("-pke") }, &table))
                return 0;
            // "keycode  90 = KP_Insert KP_0 KP_Insert KP_0", lowest keycode first.
            static const QRegularExpression line(QStringLiteral("^keycode\\s+(\\d+) =(.*)$"),
                                                 QRegularExpression::MultilineOption);
            for (auto it = line.globalMatch(table); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                const QStringList symbols
                    = match.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                for (const QString &symbol : symbols) {
                    if (!m_keycodes.contains(symbol))
                        m_keycodes.insert(symbol, match.captured(1).toInt());
                }
            }
        }
        return m_keycodes.value(keysym);
    }

    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    QProcess m_server;
    QString m_display;
    QString m_error;
    QHash<QString, int> m_keycodes;
};
