/*
 * Shows the bridge's state and traffic, and lets the user set the device's output lines. Bytes
 * come by way of the feed, which is the bridge's tap: takeLines() empties it on a timer, append()
 * writes the entries into the trace widget and trimScrollback() drops the oldest. States, counts
 * and modem lines are read afresh from the bridge, on its signals and on a second timer, while a
 * third samples the counts for the rates. The bridge must outlive the view, whose destructor still
 * calls it.
 */
#include "monitorview.h"
#include "sparkline.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// The window's translate context, so that one catalogue holds the monitor's words too.
QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

QString notShownText(qint64 lines)
{
    return lines == 1 ? text("1 line not shown") : text("%1 lines not shown").arg(lines);
}

template <typename T>
T *named(T *object, const char *name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

QToolButton *button(QWidget *parent, const char *name, const char *label, bool checkable = false)
{
    auto *b = named(new QToolButton(parent), name);
    b->setText(text(label));
    b->setCheckable(checkable);
    return b;
}

// Read apart in grey too: a dark blue and a light orange differ in brightness as in hue.
QTextCharFormat coloured(const QColor &colour, bool italic = false)
{
    QTextCharFormat format;
    format.setForeground(colour);
    format.setFontItalic(italic);
    return format;
}

QString rate(qint64 bytesPerSecond)
{
    if (bytesPerSecond >= 1000000)
        return text("%1 MB/s").arg(bytesPerSecond / 1e6, 0, 'f', 2);
    if (bytesPerSecond >= 1000)
        return text("%1 kB/s").arg(bytesPerSecond / 1e3, 0, 'f', 1);
    return text("%1 B/s").arg(bytesPerSecond);
}

struct Lamp
{
    DeviceEnd::ModemLine line;
    const char *name;
};
// The order counts: buildStates() makes one label for each entry, and updateModemLines() pairs
// label and entry by index.
const Lamp Lamps[] = {{DeviceEnd::CTS, "CTS"},
                      {DeviceEnd::DSR, "DSR"},
                      {DeviceEnd::DCD, "DCD"},
                      {DeviceEnd::RI, "RI"}};

} // namespace

MonitorView::MonitorView(Bridge *bridge, QWidget *parent)
    : QWidget(parent)
    , bridge(bridge)
    , repaintTimer(new QTimer(this))
    , stateTimer(new QTimer(this))
    , rateTimer(new QTimer(this))
    , deviceFormat(coloured(QColor(0x0b, 0x3d, 0x91)))
    , pipeFormat(coloured(QColor(0xd9, 0x74, 0x1a)))
    , eventFormat(coloured(QColor(0x70, 0x70, 0x70), true))
{
    setObjectName(QStringLiteral("monitor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 6);
    // The widgets must exist before the first updates run, which write to them unchecked. Only the
    // trace stretches, so it takes the spare height.
    layout->addWidget(buildStates());
    layout->addWidget(buildLines(), 1);
    layout->addWidget(buildTraceButtons());

    repaintTimer->setInterval(1000 / RepaintsPerSecond);
    connect(repaintTimer, &QTimer::timeout, this, &MonitorView::takeLines);
    stateTimer->setInterval(StateMs);
    connect(stateTimer, &QTimer::timeout, this, &MonitorView::updateStates);
    rateTimer->setInterval(1000);
    connect(rateTimer, &QTimer::timeout, this, &MonitorView::updateRates);
    connect(bridge, &Bridge::changed, this, &MonitorView::updateStates);
    connect(bridge, &Bridge::modemLinesChanged, this, &MonitorView::updateModemLines);
    connect(bridge, &Bridge::lineRestored, this, &MonitorView::updateStates);
    // Remembers a lost device until the device side opens again; the loss or opening of the pipe
    // leaves the flag as it is.
    connect(bridge, &Bridge::lost, this,
            [this](Bridge::Side side) { deviceGone = deviceGone || side == Bridge::Side::Device; });
    connect(bridge, &Bridge::opened, this,
            [this](Bridge::Side side) { deviceGone = deviceGone && side != Bridge::Side::Device; });
    bridge->setTap(&feed);
    updateStates();
    // The first sample is only the base for the next, so both rates start at 0.
    updateRates();
}

MonitorView::~MonitorView()
{
    // The feed dies with the view, so the bridge has to let go of it first. The watch on the modem
    // lines ends here too, for a view destroyed while shown.
    bridge->setTap(nullptr);
    bridge->watchModemLines(false);
}

QWidget *MonitorView::buildStates()
{
    auto *box = new QWidget(this);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    device = named(new QLabel(box), "monitorDevice");
    pipe = named(new QLabel(box), "monitorPipe");
    counts = named(new QLabel(box), "monitorCounts");
    counts->setWordWrap(true);
    for (QLabel *label : {device, pipe, counts}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }

    auto *rateRow = new QHBoxLayout;
    rates = named(new QLabel(box), "monitorRates");
    deviceRate = named(new Sparkline(box), "monitorDeviceRate");
    pipeRate = named(new Sparkline(box), "monitorPipeRate");
    deviceRate->setToolTip(text("d>p, bytes a second over the last minute"));
    pipeRate->setToolTip(text("p>d, bytes a second over the last minute"));
    rateRow->addWidget(rates);
    rateRow->addWidget(deviceRate);
    rateRow->addWidget(pipeRate);
    layout->addLayout(rateRow);

    auto *lineRow = new QHBoxLayout;
    for (const Lamp &lamp : Lamps) {
        auto *label = new QLabel(box);
        label->setObjectName(QStringLiteral("monitor%1").arg(QLatin1String(lamp.name)));
        lamps << label;
        lineRow->addWidget(label);
    }
    lineRow->addStretch(1);
    dtr = button(box, "monitorDtr", "DTR", true);
    rts = button(box, "monitorRts", "RTS", true);
    breakButton = button(box, "monitorBreak", "Break");
    // clicked rather than toggled: updateModemLines() calls setChecked(), which can emit toggled
    // and would then send the bridge's own state back to it as an order.
    connect(dtr, &QToolButton::clicked, this,
            [this](bool on) { setOutputLine(DeviceEnd::DTR, on); });
    connect(rts, &QToolButton::clicked, this,
            [this](bool on) { setOutputLine(DeviceEnd::RTS, on); });
    connect(breakButton, &QToolButton::clicked, this, &MonitorView::breakRequested);
    for (QToolButton *b : {dtr, rts, breakButton})
        lineRow->addWidget(b);
    layout->addLayout(lineRow);
    return box;
}

QWidget *MonitorView::buildLines()
{
    trace = named(new QPlainTextEdit(this), "monitorTrace");
    trace->setReadOnly(true);
    // With undo on, the document would keep the lines that trimScrollback() removes, and its
    // memory would go on growing.
    trace->setUndoRedoEnabled(false);
    trace->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Only the family: the size follows the window's, as the window's font fitting sets it.
    QFont mono;
    mono.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    trace->setFont(mono);
    return trace;
}

QWidget *MonitorView::buildTraceButtons()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    pause = button(row, "monitorPause", "Pause", true);
    pause->setToolTip(text("Stops following the lines; the bridge goes on"));
    QToolButton *clearButton = button(row, "monitorClear", "Clear");
    QToolButton *saveButton = button(row, "monitorSave", "Save");
    notShownLabel = named(new QLabel(row), "monitorNotShown");
    // The button is already unchecked when toggled(false) arrives, so takeLines() passes its own
    // check and the held lines appear at once.
    connect(pause, &QToolButton::toggled, this, [this](bool paused) {
        if (!paused)
            takeLines();
    });
    connect(clearButton, &QToolButton::clicked, this, &MonitorView::clear);
    connect(saveButton, &QToolButton::clicked, this, &MonitorView::askWhereToSave);
    for (QToolButton *b : {pause, clearButton, saveButton})
        layout->addWidget(b);
    layout->addWidget(notShownLabel, 1);
    return row;
}

// The lines are asked of the driver only while someone can see them.
void MonitorView::showEvent(QShowEvent *event)
{
    repaintTimer->start();
    stateTimer->start();
    rateTimer->start();
    bridge->watchModemLines(true);
    QWidget::showEvent(event);
}

void MonitorView::hideEvent(QHideEvent *event)
{
    // rateTimer goes on running, so the rates are still sampled while the view is hidden. The feed
    // is no longer emptied: it fills to its limit, then counts, until a repaint after the next
    // showing.
    repaintTimer->stop();
    stateTimer->stop();
    bridge->watchModemLines(false);
    QWidget::hideEvent(event);
}

// Paused, the feed keeps what it can hold, and counts the rest.
void MonitorView::takeLines()
{
    if (pause->isChecked())
        return;
    const std::vector<MonitorFeed::Entry> entries = feed.take();
    if (entries.empty())
        return;
    append(entries);
    notShownLabel->setText(notShownTotal > 0 ? notShownText(notShownTotal) : QString());
}

void MonitorView::append(const std::vector<MonitorFeed::Entry> &entries)
{
    QScrollBar *bar = trace->verticalScrollBar();
    // A cursor of its own leaves the user's selection in the trace alone. The edit block joins the
    // inserts and the trimming into one change for the layout.
    QTextCursor cursor(trace->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // An empty document already has one block, so the first entry goes into that; each later entry
    // opens a new one.
    bool first = trace->document()->isEmpty();
    for (const MonitorFeed::Entry &entry : entries) {
        QByteArray lines;
        const QTextCharFormat *format = &eventFormat;
        if (entry.kind == MonitorFeed::Entry::Kind::Chunk) {
            lines = TraceFormat::chunk(entry.time, entry.direction, entry.bytes);
            format = entry.direction == TraceFormat::Direction::DeviceToPipe ? &deviceFormat
                                                                             : &pipeFormat;
        } else if (entry.kind == MonitorFeed::Entry::Kind::Event) {
            lines = TraceFormat::event(entry.time, entry.text);
        } else {
            notShownTotal += entry.lines;
            lines = TraceFormat::event(entry.time, notShownText(entry.lines));
        }
        // The closing line break goes, because insertBlock() parts the entries; left in, it would
        // add an empty line after each. Breaks inside a longer chunk stay and become blocks, which
        // trimScrollback() counts.
        lines.chop(1);
        if (!std::exchange(first, false))
            cursor.insertBlock();
        cursor.insertText(QString::fromUtf8(lines), *format);
    }
    trimScrollback(&cursor);
    cursor.endEditBlock();
    // Done after endEditBlock(), when the scroll bar's range takes in the new lines. Each batch
    // jumps to the end, so reading back needs Pause.
    bar->setValue(bar->maximum());
}

// Whole chunks go, the oldest first: a chunk's further lines without its first would not read
// back.
void MonitorView::trimScrollback(QTextCursor *cursor)
{
    QTextDocument *document = trace->document();
    // Blocks are numbered from 0, so the excess is also the number of the first block that may
    // stay. With 5003 blocks, 3 are over and block 3 would stay; if blocks 3 and 4 start with a
    // space, they go too and 4998 are left.
    const int excess = document->blockCount() - ScrollbackLines;
    if (excess <= 0)
        return;
    QTextBlock keep = document->findBlockByNumber(excess);
    while (keep.isValid() && keep.text().startsWith(QLatin1Char(' ')))
        keep = keep.next();
    // Selects up to the start of the kept block, so the break before it goes as well and no empty
    // line is left on top. With no block to keep, the whole document goes.
    cursor->setPosition(0);
    if (keep.isValid())
        cursor->setPosition(keep.position(), QTextCursor::KeepAnchor);
    else
        cursor->movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor->removeSelectedText();
}

QString MonitorView::lines() const
{
    return trace->toPlainText();
}

bool MonitorView::save(const QString &path, QString *error) const
{
    QFile file(path);
    // toPlainText() puts breaks between the lines but none after the last, so one is added; an
    // empty trace gives an empty file, not a lone break.
    const QByteArray all = trace->document()->isEmpty() ? QByteArray() : lines().toUtf8() + '\n';
    // A short write counts as failure. flush() pushes Qt's buffer out now, so that an error such
    // as a full disk is seen here and not lost when the file closes.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(all) == all.size() &&
        file.flush())
        return true;
    *error = file.errorString();
    return false;
}

void MonitorView::askWhereToSave()
{
    QFileDialog dialog(this, text("Save the monitor's lines"));
    dialog.setObjectName(QStringLiteral("monitorSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.selectFile(QStringLiteral("tarvik.trace"));
    // Lines can keep arriving while the dialog is open, and save() reads the trace afterwards: the
    // file holds the lines at acceptance, not those at the click.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    QString why;
    // Both values go into one arg() call, which replaces in a single pass: a %2 in the file name
    // is not taken for a place marker.
    if (!save(path, &why))
        QMessageBox::warning(this, text("Not saved"),
                             text("The lines could not be written to %1: %2. Choose another "
                                  "place.")
                                 .arg(path, why));
}

void MonitorView::clear()
{
    // Throws away what is queued, also while paused; otherwise those lines would appear after the
    // clearing. The bridge's counts and the rates stay.
    feed.take();
    trace->clear();
    notShownTotal = 0;
    notShownLabel->clear();
}

void MonitorView::updateStates()
{
    device->setText(deviceState());
    pipe->setText(pipeState());
    const Bridge::Counts all = bridge->counts();
    counts->setText(text("d>p %1 bytes, p>d %2 bytes; dropped d>p %3 (pipe not connected), p>d "
                         "%4 (device not open or full); lost on the line %5")
                        .arg(all.deviceToPipe)
                        .arg(all.pipeToDevice)
                        .arg(all.droppedFromDevice)
                        .arg(all.droppedFromPipe)
                        .arg(all.lostOnLine));
    updateModemLines();
}

QString MonitorView::deviceState() const
{
    const QString name =
        bridge->deviceName().isEmpty() ? text("none chosen") : bridge->deviceName();
    // The first match wins, so the order matters: a lost device that still counts as open is gone,
    // and ready is asked before open, which alone means that the device is still being reached.
    QString state;
    if (deviceGone && bridge->isDeviceOpen())
        state = text("gone");
    else if (bridge->isDeviceReady())
        state = text("open, %1").arg(bridge->deviceLine());
    else if (bridge->isDeviceOpen())
        state = text("being reached");
    else if (bridge->isRetrying(Bridge::Side::Device))
        state = text("not open, trying again");
    else
        state = text("not open");
    if (bridge->isHeld(Bridge::Side::Device))
        state += text(", held: the pipe takes nothing more");
    return text("Device %1: %2").arg(name, state);
}

QString MonitorView::pipeState() const
{
    const bool serving = bridge->isServing();
    QString state;
    switch (bridge->pipeLink()) {
    case PipeEnd::Link::Closed:
        state = bridge->isRetrying(Bridge::Side::Pipe) ? text("not connected, trying again")
                                                       : text("not connected");
        break;
    case PipeEnd::Link::Waiting:
        state = serving ? text("serving, no client yet") : text("waiting for the server");
        break;
    case PipeEnd::Link::Connected:
        state = serving ? text("connected to %1").arg(bridge->pipeClient())
                        : text("connected to the server");
        break;
    }
    // The sides cross: the pipe is held because of the device, and in deviceState() the device
    // because of the pipe. The words are added to whichever state was found.
    if (bridge->isHeld(Bridge::Side::Pipe))
        state += text(", held: the device takes nothing more");
    return text("Pipe %1 (%2): %3")
        .arg(bridge->pipeLocation(), serving ? text("server") : text("client"), state);
}

// A lamp that the device does not tell is greyed out.
void MonitorView::updateModemLines()
{
    // Two masks of the same bits: known says which lines the device tells, on says which are set.
    // A CTS bit in known but not in on gives an enabled lamp with a hollow circle.
    const int known = bridge->modemLinesKnown();
    const int on = bridge->modemLines();
    for (int i = 0; i < lamps.size(); ++i) {
        const Lamp &lamp = Lamps[i];
        const bool told = (known & lamp.line) != 0;
        const bool lit = (on & lamp.line) != 0;
        lamps[i]->setEnabled(told);
        lamps[i]->setText(QStringLiteral("%1 %2").arg(lit ? QChar(0x25cf) : QChar(0x25cb),
                                                      QLatin1String(lamp.name)));
        lamps[i]->setToolTip(!told ? text("The device does not tell this line")
                             : lit ? text("On")
                                   : text("Off"));
    }
    for (auto [b, line] : {std::pair{dtr, DeviceEnd::DTR}, std::pair{rts, DeviceEnd::RTS}}) {
        const bool told = (known & line) != 0;
        b->setEnabled(told);
        b->setChecked(told && (on & line) != 0);
        b->setToolTip(told ? text("Click to set the line on or off")
                           : text("The device has no modem lines to set"));
    }
    breakButton->setEnabled(bridge->isDeviceReady());
}

void MonitorView::setOutputLine(DeviceEnd::ModemLine line, bool on)
{
    bridge->setOutputLine(line, on);
    // The click has already flipped the button; this sets it to what the bridge reports, in case
    // the line did not change.
    updateModemLines();
}

void MonitorView::updateRates()
{
    // The timer's one second is what makes the difference of two totals a rate in bytes a second;
    // another interval would need a division.
    const Bridge::Counts all = bridge->counts();
    fromDevice.sample(all.deviceToPipe);
    fromPipe.sample(all.pipeToDevice);
    rates->setText(text("d>p %1, p>d %2").arg(rate(fromDevice.latest()), rate(fromPipe.latest())));
    deviceRate->setSamples(fromDevice.samples(), RateHistory::Seconds);
    pipeRate->setSamples(fromPipe.samples(), RateHistory::Seconds);
}
