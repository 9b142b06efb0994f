#ifndef PORTCOMBOBOX_H
#define PORTCOMBOBOX_H

#include <QComboBox>
#include <QStringList>

// The list of ports: the fixed names first, then the serial devices the system has that those
// names do not reach, found anew each time the list is opened, so that an adapter plugged in
// while the window runs is there to choose. Each device's description is its tool tip.
class PortComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit PortComboBox(QWidget *parent = nullptr);

    // Lists these alone, until the list is next opened.
    void setFixedPorts(const QStringList &names);
    // Chooses port, adding it at the end when the list does not hold it.
    void choose(const QString &port);
    // The fixed names and the devices there are now, the chosen port kept.
    void refresh();

    void showPopup() override;

private:
    int widestFixedPort() const;
    void makeRoomFor(const QString &port);
    void showWholeChoice();

    QStringList fixedPorts;
};

#endif // PORTCOMBOBOX_H
