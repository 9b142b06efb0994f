#include "portcombobox.h"
#include "portlist.h"

#include <QAbstractItemView>
#include <QSignalBlocker>

#include <algorithm>

PortComboBox::PortComboBox(QWidget *parent)
    : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, &PortComboBox::showWholeChoice);
}

void PortComboBox::setFixedPorts(const QStringList &names)
{
    fixedPorts = names;
    clear();
    insertItems(0, names);
}

void PortComboBox::choose(const QString &port)
{
    int index = findText(port);
    if (index < 0) {
        addItem(port);
        index = count() - 1;
        makeRoomFor(port);
    }
    setCurrentIndex(index);
    showWholeChoice();
}

void PortComboBox::refresh()
{
    const QString chosen = currentText();
    {
        // The choice is put back below; meanwhile nobody is told of the items that come and go.
        const QSignalBlocker quiet(this);
        while (count() > fixedPorts.size())
            removeItem(count() - 1);
        for (const PortList::Port &port : PortList::notReachedBy(fixedPorts)) {
            addItem(port.device);
            setItemData(count() - 1, port.description, Qt::ToolTipRole);
            makeRoomFor(port.device);
        }
    }
    if (!chosen.isEmpty())
        choose(chosen);
}

void PortComboBox::showPopup()
{
    refresh();
    // The list keeps its width in the row; its popup is as wide as the longest device path.
    view()->setMinimumWidth(view()->sizeHintForColumn(0));
    QComboBox::showPopup();
}

int PortComboBox::widestFixedPort() const
{
    qsizetype widest = 0;
    for (const QString &name : fixedPorts)
        widest = std::max(widest, name.size());
    return int(widest);
}

// A device path would widen the row beyond the window: the list keeps the width of the fixed
// names, and shows the whole path when pointed at.
void PortComboBox::makeRoomFor(const QString &port)
{
    if (port.size() <= widestFixedPort())
        return;
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(widestFixedPort());
}

void PortComboBox::showWholeChoice()
{
    setToolTip(currentText().size() > widestFixedPort() ? currentText() : QString());
}
