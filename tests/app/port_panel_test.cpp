// The port-settings dialog driven through the real forms as an operator
// would: each Config item opens it on its slot, a port-type selector takes
// effect at once, OK stores the fields, Cancel drops them, and the rest of the
// interface keeps working while the dialog waits. Finding instruments asks
// benchsim's power meter or a silent peer at a socket address on loopback;
// the boxes of the computer's own serial ports and USB instruments are
// unticked first, so the test asks nothing else.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "tests/app/app_fixture.h"
#include "tests/instruments/fixture.h"
#include "instruments/profile.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit_qt.h"
#include "ui/port_panel.h"

namespace {

// Pairs a Config menu item with the slot it must open and the exact title the dialog must show for
// it.
struct ConfigItem {
    MenuItem item;
    SlotKey slot;
    const char* title;
};

// One entry per Config item; each test that loops over this table opens the dialog once per row,
// in this order.
const ConfigItem configItems[] = {
    {MENU_CONFIG_POWER, POWER, "Config POWER"},   {MENU_CONFIG_LOAD, LOAD, "Config LOAD"},
    {MENU_CONFIG_AFG, AFG, "Config AFG"},         {MENU_CONFIG_AFG_2, AFG_2, "Config AFG 2"},
    {MENU_CONFIG_PM, PM, "Config Power Meter"},
};

// Port settings an operator might hold for a slot, distinct per slot.
void give_settings(Instrument& slot, int n)
{
    // Clearing first resets every field, connected, session and resource included, so fields this
    // function does not set are zero rather than left from the fixture's start-up.
    slot = {};
    slot.typeCOM = n % 4;
    slot.LANG = n % 2;
    slot.RS232_num = 1 + n;
    slot.baudRate = 9600 * (n + 1);
    slot.dataBits = '8';
    // Takes the n-th letter of this string, so n from 0 to 4 each gets a letter of its own; flow
    // below works the same way.
    slot.parity = "NOEMS"[n];
    slot.stopBits = '1';
    slot.flow = "NXRDN"[n];
    slot.termchar = '\n';
    slot.GPIB_num = 10 + n;
    slot.GPIB_numcarte = n;
    slot.ETH_numcarte = 2 * n;
    // snprintf cuts each text to its buffer, so an overlong result is shortened and still
    // terminated rather than overrunning the fixed-size field.
    snprintf(slot.USB_num, sizeof slot.USB_num, "USB0::0x1234::0x%04d::SN%d::INSTR", n, n);
    snprintf(slot.ETH_num, sizeof slot.ETH_num, "127.0.0.%d", 10 + n);
    snprintf(slot.resource, sizeof slot.resource, "MAKER,MODEL %d,SN,1.0", n);
}

// Starts the application once per test, then overwrites every slot's port settings so each test
// begins from known, distinct values.
class PortPanelTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        start();
        // Runs after start(), so these values replace whatever start-up loaded into benchConfig.
        for (int n = 0; n < SLOT_COUNT; ++n) give_settings(benchConfig.instruments[n], n);
    }

    // Triggers the action synchronously; for a Config item, with_dialog counts on this call not
    // returning until the dialog's wait has ended.
    void choose(MenuItem item) { MenuItemAction(benchConfig.menuBar, item)->trigger(); }

    // Opens the dialog from its menu item and acts as the operator while it
    // waits, one step an event as an operator's clicks come: the dialog's wait
    // takes one commit an event, so the step that ends it (OK, Cancel, Quit)
    // is a step of its own. Returns once the wait has ended; a wait still
    // running 10 s after it opened is ended by Cancel and reported.
    void with_dialog(MenuItem item, const std::vector<std::function<void()>>& steps)
    {
        QObject context;  // drops the steps still queued when the dialog returns early
        size_t taken = 0;
        // Each step is queued as its own zero-delay timer, and the next one is queued only after
        // the previous step has run. That way the dialog's wait sees one event per step, and the
        // step that closes it comes by itself.
        std::function<void()> next = [&] {
            QTimer::singleShot(0, &context, [&] {
                // taken is incremented before the step runs, so a step that ends the wait still
                // counts as taken.
                steps[taken++]();
                if (taken < steps.size()) next();
            });
        };
        next();
        // This watchdog is a local, so it stops when the function returns and cannot fire into a
        // later test.
        QTimer stuck;
        stuck.setSingleShot(true);
        bool wasStuck = false;
        QObject::connect(&stuck, &QTimer::timeout, [&] {
            wasStuck = true;
            // Cancel ends a wait that is still pending, so choose() below always returns.
            click(PORT_CANCEL);
        });
        stuck.start(10000);
        // The queued steps and the watchdog only run from inside the event processing of this
        // call.
        choose(item);
        // A count below steps.size() means the wait ended while steps were still queued; those
        // steps are then dropped with context.
        EXPECT_EQ(taken, steps.size()) << "the dialog returned before the operator's last step";
        EXPECT_FALSE(wasStuck) << "the dialog still waited after the operator's last step";
    }

    QWidget* port_control(Ctrl control) { return PanelControl(panel(PORT), control); }
    void click(Ctrl control) { QTest::mouseClick(port_control(control), Qt::LeftButton); }
    // Calling setValue changes the spin box as typing would; port_control must return a QSpinBox,
    // or the cast yields null.
    void type_number(Ctrl control, int value) { qobject_cast<QSpinBox*>(port_control(control))->setValue(value); }
    void type_text(Ctrl control, const char* text)
    {
        auto* line = qobject_cast<QLineEdit*>(port_control(control));
        // setText does not emit editingFinished, so the signal is raised explicitly, as leaving
        // the field would raise it.
        line->setText(text);
        emit line->editingFinished();
    }
    int number(Ctrl control) { return qobject_cast<QSpinBox*>(port_control(control))->value(); }
    std::string text(Ctrl control)
    {
        return qobject_cast<QLineEdit*>(port_control(control))->text().toStdString();
    }
    // Works for both the port-type selectors and the search check boxes, since both are
    // QAbstractButton.
    bool checked(Ctrl selector) { return qobject_cast<QAbstractButton*>(port_control(selector))->isChecked(); }
    bool usable(Ctrl control) { return port_control(control)->isEnabled(); }

    QTreeWidget* found_list() { return qobject_cast<QTreeWidget*>(port_control(PORT_FIND_LIST)); }
    std::string status() { return qobject_cast<QLabel*>(port_control(PORT_FIND_STATUS))->text().toStdString(); }
    void untick(Ctrl box)
    {
        // Clicks only a ticked box, so calling this never ticks one.
        if (checked(box)) click(box);
    }
    // The operator's steps up to pressing Find instruments for one socket address.
    std::vector<std::function<void()>> find_at(const std::string& socketAddress)
    {
        // Each lambda becomes one with_dialog step. socketAddress is captured by value because
        // these steps run after find_at has returned.
        return {
            [this] { PanelWidget(panel(PORT))->findChild<QTabWidget*>()->setCurrentIndex(1); },
            [this] { untick(PORT_FIND_SERIAL); },
            [this] { untick(PORT_FIND_USB); },
            [this, socketAddress] {
                // Confirms before the search that only the socket address can be asked, so the
                // test reaches nothing beyond loopback.
                EXPECT_FALSE(checked(PORT_FIND_SERIAL));
                EXPECT_FALSE(checked(PORT_FIND_USB));
                EXPECT_FALSE(checked(PORT_FIND_VXI11)) << "no broadcast unless asked for";
                type_text(PORT_FIND_SOCKET, socketAddress.c_str());
            },
            [this] { click(PORT_FIND); },
        };
    }
    // Lets the events run, the search's outcome among them, until the search has ended.
    void wait_for_search_end()
    {
        QElapsedTimer waited;
        waited.start();
        while (!usable(PORT_FIND) && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(usable(PORT_FIND)) << "the search still runs after 10 s";
    }
    void choose_row(int row)
    {
        QTreeWidget* list = found_list();
        // visualItemRect is in viewport coordinates, so the click goes to the viewport at the
        // row's centre.
        const QRect place = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
    }
};

// "127.0.0.1:<port>" of a raw-socket resource.
std::string socket_address(const std::string& resource)
{
    const size_t port = resource.find("::", 8) + 2;
    return "127.0.0.1:" + resource.substr(port, resource.find("::", port) - port);
}

// Every field of the slot that the dialog shows and stores.
void expect_same_port_settings(const Instrument& actual, const Instrument& expected)
{
    // resource, connected and session are not compared here; the OK test checks them on their own.
    EXPECT_EQ(actual.typeCOM, expected.typeCOM);
    EXPECT_EQ(actual.LANG, expected.LANG);
    EXPECT_EQ(actual.RS232_num, expected.RS232_num);
    EXPECT_EQ(actual.baudRate, expected.baudRate);
    EXPECT_EQ(actual.dataBits, expected.dataBits);
    EXPECT_EQ(actual.parity, expected.parity);
    EXPECT_EQ(actual.stopBits, expected.stopBits);
    EXPECT_EQ(actual.flow, expected.flow);
    EXPECT_EQ(actual.termchar, expected.termchar);
    EXPECT_EQ(actual.GPIB_num, expected.GPIB_num);
    EXPECT_EQ(actual.GPIB_numcarte, expected.GPIB_numcarte);
    EXPECT_EQ(actual.ETH_numcarte, expected.ETH_numcarte);
    EXPECT_STREQ(actual.USB_num, expected.USB_num);
    EXPECT_STREQ(actual.ETH_num, expected.ETH_num);
}

TEST_F(PortPanelTest, EachConfigItemTitlesTheDialogAndShowsItsSlot)
{
    // Ordered by typeCOM value: index 0 is RS232, 1 GPIB, 2 USB, 3 Ethernet.
    const Ctrl selectors[] = {PORT_RS232, PORT_GPIB, PORT_USB, PORT_ETH};
    for (const ConfigItem& config : configItems) {
        SCOPED_TRACE(config.title);
        const Instrument& slot = benchConfig.instruments[config.slot];
        auto showsTheSlot = [&] {
            EXPECT_TRUE(visible(PORT));
            EXPECT_EQ(GetPanelTitle(panel(PORT)), config.title);
            EXPECT_EQ(number(PORT_SLOT), int(config.slot));
            // Exactly the selector whose index equals the slot's typeCOM is checked, and the
            // others are unchecked.
            for (int type = 0; type < 4; ++type) EXPECT_EQ(checked(selectors[type]), type == slot.typeCOM);
            EXPECT_EQ(number(PORT_BAUD_RATE), slot.baudRate);
            EXPECT_EQ(number(PORT_PARITY), slot.parity);
            EXPECT_EQ(number(PORT_GPIB_NUM), slot.GPIB_num);
            EXPECT_EQ(number(PORT_LANG), slot.LANG);
            EXPECT_EQ(text(PORT_ETH_NUM), slot.ETH_num);
            EXPECT_EQ(text(PORT_USB_NUM), slot.USB_num);
            EXPECT_EQ(text(PORT_IDENTITY), slot.resource);
        };
        // The checks run as one step while the dialog waits, and Cancel follows as a separate
        // step.
        with_dialog(config.item, {showsTheSlot, [&] { click(PORT_CANCEL); }});
        EXPECT_FALSE(visible(PORT));
    }
}

TEST_F(PortPanelTest, ASlotWithoutAPortTypeShowsNoneChosenAfterOneThatHadOne)
{
    // The negative type must show as no selector chosen, even right after a dialog for a slot that
    // had a type.
    benchConfig.instruments[LOAD].typeCOM = -1;
    // Opening POWER first leaves a chosen selector behind, which the LOAD dialog must then clear.
    with_dialog(MENU_CONFIG_POWER, {[&] { click(PORT_CANCEL); }});
    auto showsNoType = [&] {
        for (Ctrl selector : {PORT_RS232, PORT_GPIB, PORT_USB, PORT_ETH}) EXPECT_FALSE(checked(selector)) << selector;
        for (Ctrl field : {PORT_BAUD_RATE, PORT_GPIB_NUM, PORT_USB_NUM, PORT_ETH_NUM}) EXPECT_FALSE(usable(field)) << field;
    };
    with_dialog(MENU_CONFIG_LOAD, {showsNoType, [&] { click(PORT_CANCEL); }});
    // Cancel leaves the missing type as it was.
    EXPECT_EQ(benchConfig.instruments[LOAD].typeCOM, -1);
}

TEST_F(PortPanelTest, APortTypeChosenThenCancelledStaysButTheOtherEditsAreDropped)
{
    Instrument& slot = benchConfig.instruments[AFG];
    // Type 3 is the Ethernet selector, so the serial fields start dimmed.
    slot.typeCOM = 3;
    const Instrument before = slot;
    auto chooseSerial = [&] {
        EXPECT_FALSE(usable(PORT_BAUD_RATE));
        click(PORT_RS232);
        // Choosing a port type writes typeCOM into the slot at once, before OK or Cancel.
        EXPECT_EQ(slot.typeCOM, 0) << "the type is stored at once";
        EXPECT_TRUE(checked(PORT_RS232));
        EXPECT_FALSE(checked(PORT_ETH));
        EXPECT_TRUE(usable(PORT_BAUD_RATE));
        EXPECT_FALSE(usable(PORT_ETH_NUM));
        EXPECT_TRUE(usable(PORT_TERMCHAR)) << "the termination is never dimmed";
    };
    auto editFields = [&] {
        type_number(PORT_BAUD_RATE, 115200);
        type_text(PORT_ETH_NUM, "127.0.0.99");
        type_number(PORT_GPIB_NUM, 29);
    };
    with_dialog(MENU_CONFIG_AFG, {chooseSerial, editFields, [&] { click(PORT_CANCEL); }});
    EXPECT_FALSE(visible(PORT));
    // The expected result is the original settings, apart from the type that was stored at once.
    Instrument expected = before;
    expected.typeCOM = 0;
    expect_same_port_settings(slot, expected);
}

TEST_F(PortPanelTest, ThePortTypeIsOneChoiceTheArrowKeysMove)
{
    Instrument& slot = benchConfig.instruments[POWER];
    slot.typeCOM = 0;
    auto clickTheChosenType = [&] {
        port_control(PORT_RS232)->setFocus();
        click(PORT_RS232);
        EXPECT_TRUE(checked(PORT_RS232)) << "the chosen type stays chosen";
    };
    // The Right arrow on the focused serial selector moves the one choice to the next type, GPIB.
    auto nextType = [&] { QTest::keyClick(port_control(PORT_RS232), Qt::Key_Right); };
    auto showsGpib = [&] {
        EXPECT_EQ(slot.typeCOM, 1);
        EXPECT_TRUE(checked(PORT_GPIB));
        EXPECT_FALSE(checked(PORT_RS232));
        EXPECT_TRUE(usable(PORT_GPIB_NUM));
        EXPECT_FALSE(usable(PORT_BAUD_RATE));
    };
    with_dialog(MENU_CONFIG_POWER, {clickTheChosenType, nextType, showsGpib, [&] { click(PORT_CANCEL); }});
    EXPECT_EQ(slot.typeCOM, 1);
}

TEST_F(PortPanelTest, OkStoresEveryFieldWithoutReconnecting)
{
    Instrument& slot = benchConfig.instruments[PM];
    // connected and session are set so the checks after OK show that storing did not reconnect or
    // replace the session.
    slot.connected = 1;
    slot.session = 77;
    Instrument expected = slot;
    expected.typeCOM = 1;
    // Flips the language between 0 and 1, so the stored value always differs from the one shown.
    expected.LANG = 1 - slot.LANG;
    expected.RS232_num = 7;
    expected.baudRate = 57600;
    // Character fields go through their spin boxes as character codes, so '7' is typed as the
    // number 55.
    expected.dataBits = '7';
    expected.parity = 'E';
    expected.stopBits = '2';
    expected.flow = 'R';
    expected.termchar = '\r';
    expected.GPIB_num = 22;
    expected.GPIB_numcarte = 1;
    expected.ETH_numcarte = 3;
    strcpy(expected.USB_num, "USB0::0x0957::0x1796::MY0001::INSTR");
    strcpy(expected.ETH_num, "127.0.0.42");
    // Each type's fields filled in while it is chosen, GPIB chosen last.
    const std::vector<std::function<void()>> steps = {
        [&] { click(PORT_USB); },
        [&] { type_text(PORT_USB_NUM, expected.USB_num); },
        [&] { click(PORT_ETH); },
        [&] {
            type_text(PORT_ETH_NUM, expected.ETH_num);
            type_number(PORT_ETH_NUMCARTE, expected.ETH_numcarte);
        },
        [&] { click(PORT_RS232); },
        [&] {
            type_number(PORT_RS232_NUM, expected.RS232_num);
            type_number(PORT_BAUD_RATE, expected.baudRate);
            type_number(PORT_DATA_BITS, expected.dataBits);
            type_number(PORT_PARITY, expected.parity);
            type_number(PORT_STOP_BITS, expected.stopBits);
            type_number(PORT_FLOW, expected.flow);
        },
        [&] { click(PORT_GPIB); },
        [&] {
            type_number(PORT_GPIB_NUM, expected.GPIB_num);
            type_number(PORT_GPIB_NUMCARTE, expected.GPIB_numcarte);
            type_number(PORT_TERMCHAR, expected.termchar);
            type_number(PORT_LANG, expected.LANG);
        },
        [&] { click(PORT_OK); },
    };
    with_dialog(MENU_CONFIG_PM, steps);
    EXPECT_FALSE(visible(PORT));
    expect_same_port_settings(slot, expected);
    EXPECT_EQ(slot.connected, 1);
    EXPECT_EQ(slot.session, 77u);
    EXPECT_STREQ(slot.resource, expected.resource);
    // Each other slot is rebuilt with give_settings and compared, showing that OK changed only the
    // power meter's slot.
    for (int other = 0; other < SLOT_COUNT; ++other) {
        if (other == PM) continue;
        Instrument untouched;
        give_settings(untouched, other);
        expect_same_port_settings(benchConfig.instruments[other], untouched);
    }
}

TEST_F(PortPanelTest, TheRestOfTheInterfaceWorksWhileTheDialogWaits)
{
    const std::vector<std::function<void()>> steps = {
        [&] { choose(MENU_VERBOSE_LOG); },
        [&] { choose(MENU_ABOUT); },
        [&] {
            // Menu commands take effect while the port dialog's wait is still running.
            EXPECT_EQ(verboseLog, 1);
            EXPECT_TRUE(visible(ABOUT));
            QTest::mouseClick(PanelControl(panel(ABOUT), ABOUT_CLOSE), Qt::LeftButton);
        },
        [&] {
            EXPECT_FALSE(visible(ABOUT));
            EXPECT_TRUE(visible(PORT)) << "other commits do not end the dialog";
            click(PORT_CANCEL);
        },
    };
    with_dialog(MENU_CONFIG_LOAD, steps);
    EXPECT_FALSE(visible(PORT));
}

TEST_F(PortPanelTest, AnotherConfigItemTurnsTheOpenDialogToItsSlot)
{
    // Kept to show that the 1200 typed for POWER is never stored once the dialog turns to LOAD.
    const Instrument power = benchConfig.instruments[POWER];
    const std::vector<std::function<void()>> steps = {
        [&] { type_number(PORT_BAUD_RATE, 1200); },
        [&] { choose(MENU_CONFIG_LOAD); },  // returns at once: the open dialog's wait goes on
        [&] {
            EXPECT_EQ(GetPanelTitle(panel(PORT)), "Config LOAD");
            EXPECT_EQ(number(PORT_SLOT), int(LOAD));
            EXPECT_EQ(number(PORT_BAUD_RATE), benchConfig.instruments[LOAD].baudRate);
            type_number(PORT_BAUD_RATE, 4800);
        },
        [&] { click(PORT_OK); },
    };
    with_dialog(MENU_CONFIG_POWER, steps);
    // OK stores the fields of the slot the dialog was turned to.
    EXPECT_EQ(benchConfig.instruments[LOAD].baudRate, 4800);
    expect_same_port_settings(benchConfig.instruments[POWER], power);
}

// Power meter on benchsim; the slot edited is the supply's, on GPIB.
class FindInstrumentsTest : public PortPanelTest {
protected:
    // The supply's slot is set to GPIB before the snapshot, so choosing a found socket resource
    // visibly changes its type.
    void SetUp() override
    {
        PortPanelTest::SetUp();
        benchConfig.instruments[POWER].typeCOM = 1;
        before = benchConfig.instruments[POWER];
    }

    // Find, then choose the one instrument found, then OK or Cancel.
    void find_and_choose(Ctrl closeWith)
    {
        std::vector<std::function<void()>> steps = find_at(socket_address(bench.resource("PM")));
        steps.push_back([&] {
            // Runs right after the Find press, while the search is still running.
            EXPECT_FALSE(usable(PORT_FIND)) << "one search at a time";
            wait_for_search_end();
            ASSERT_EQ(found_list()->topLevelItemCount(), 1);
            const QTreeWidgetItem* row = found_list()->topLevelItem(0);
            EXPECT_EQ(row->text(0).toStdString(), bench.resource("PM"));
            EXPECT_TRUE(row->text(1).startsWith("YOKOGAWA,760401,")) << row->text(1).toStdString();
            EXPECT_EQ(row->text(2), "") << "not a USB device";
            // Column 4 names the profile the dialog matched; here it is the supply's own profile.
            EXPECT_EQ(row->text(4), "DC supply") << "the supply's profile for a meter's identity: the fallback";
            EXPECT_NE(status().find("1 instrument(s) answered"), std::string::npos) << status();
            choose_row(0);
        });
        steps.push_back([&] {
            EXPECT_TRUE(checked(PORT_USB)) << "a socket resource is the USB type's free text";
            EXPECT_FALSE(checked(PORT_GPIB));
            EXPECT_TRUE(usable(PORT_USB_NUM));
            EXPECT_FALSE(usable(PORT_GPIB_NUM));
            EXPECT_EQ(text(PORT_USB_NUM), bench.resource("PM"));
            // Choosing a row only fills the dialog's fields; the slot is unchanged until OK.
            expect_same_port_settings(benchConfig.instruments[POWER], before);  // nothing stored yet
        });
        steps.push_back([this, closeWith] { click(closeWith); });
        with_dialog(MENU_CONFIG_POWER, steps);
        EXPECT_FALSE(visible(PORT));
        // The only command sent to benchsim's meter is the identity query.
        EXPECT_EQ(bench.commands("PM", 1), (std::vector<std::string>{"*IDN?"})) << "the query and nothing else";
    }

    // The simulated bench is a member, so it is built before SetUp runs and lives for the whole
    // test.
    SimBench bench{{"--slots", "PM"}};
    Instrument before{};
};

TEST_F(FindInstrumentsTest, ChoosingAnInstrumentFoundFillsTheFieldsAndOkStoresThem)
{
    find_and_choose(PORT_OK);
    Instrument expected = before;
    expected.typeCOM = 2;
    // The stored USB text is the socket resource itself, under type 2.
    copy_text(expected.USB_num, bench.resource("PM").c_str());
    expect_same_port_settings(benchConfig.instruments[POWER], expected);
}

// The dialog offers the slot's profiles by name; OK keeps the one picked for
// the next connection, Cancel keeps the pick there was.
TEST_F(PortPanelTest, OkKeepsTheProfilePickedForTheSlot)
{
    auto* profiles = qobject_cast<QComboBox*>(port_control(PORT_PROFILE));
    auto pick = [profiles](const char* name) {
        const int index = profiles->findText(name);
        // Index 0 is the by-identity entry, so a match must lie above it; an ASSERT failing here
        // returns only from this lambda.
        ASSERT_GT(index, 0) << name;
        profiles->setCurrentIndex(index);
    };
    with_dialog(MENU_CONFIG_LOAD, {[&] {
                                       EXPECT_TRUE(profiles->itemText(0).startsWith("By identity (now "));
                                       EXPECT_EQ(profiles->currentIndex(), 0);
                                       EXPECT_EQ(profiles->findText("DC supply"), -1) << "a supply's profile";
                                       pick("HP 6060B");
                                   },
                                   [&] { click(PORT_OK); }});
    EXPECT_EQ(picked_slot_profile(LOAD), "HP 6060B");
    with_dialog(MENU_CONFIG_LOAD, {[&] {
                                       EXPECT_EQ(profiles->currentText(), "HP 6060B");
                                       pick("PLZ1003W");
                                   },
                                   [&] { click(PORT_CANCEL); }});
    // Cancel keeps the earlier pick rather than the one made in the dialog.
    EXPECT_EQ(picked_slot_profile(LOAD), "HP 6060B");
    // Resets the slot's pick before the test ends.
    pick_slot_profile(LOAD, "");
}

TEST_F(FindInstrumentsTest, CancelAfterChoosingLeavesTheSlotAsItWas)
{
    find_and_choose(PORT_CANCEL);
    expect_same_port_settings(benchConfig.instruments[POWER], before);
}

TEST_F(FindInstrumentsTest, AnInstrumentTheBenchIsConnectedToIsNotAsked)
{
    Instrument& meter = benchConfig.instruments[PM];
    // The meter's own slot holds the same socket resource and is marked connected, so the search
    // finds the bench already using it.
    meter.typeCOM = 2;
    copy_text(meter.USB_num, bench.resource("PM").c_str());
    meter.connected = 1;
    std::vector<std::function<void()>> steps = find_at(socket_address(bench.resource("PM")));
    steps.push_back([&] {
        wait_for_search_end();
        EXPECT_EQ(found_list()->topLevelItemCount(), 0);
        EXPECT_NE(status().find(bench.resource("PM") + " is in use by the bench"), std::string::npos) << status();
        click(PORT_CANCEL);
    });
    with_dialog(MENU_CONFIG_POWER, steps);
    // Nothing at all reaches the meter; the test relies on this.
    EXPECT_TRUE(bench.commands("PM").empty()) << "a second session could take a reply of the bench's";
}

TEST_F(PortPanelTest, TheWindowLivesWhileASearchWaitsAndCancelEndsIt)
{
    // A peer that never replies, so the search is still waiting when Cancel is pressed.
    ReplyPeer silent([](const std::string&) { return std::optional<std::string>(); });
    const Instrument before = benchConfig.instruments[LOAD];
    std::vector<std::function<void()>> steps = find_at(socket_address(silent.resource()));
    steps.push_back([&] {
        // The press has returned, and this step runs, while the instrument is still being waited for.
        EXPECT_EQ(status(), "Searching...");
        EXPECT_FALSE(usable(PORT_FIND));
        click(PORT_CANCEL);
    });
    with_dialog(MENU_CONFIG_LOAD, steps);
    EXPECT_FALSE(visible(PORT));
    EXPECT_TRUE(usable(PORT_FIND)) << "the search ended with the dialog";
    expect_same_port_settings(benchConfig.instruments[LOAD], before);
    // The query sent depends on the language shown in the dialog.
    EXPECT_EQ(silent.commands(1), (std::vector<std::string>{"ID?"})) << "the query of the language shown: 1 here";

    // Its late outcome shows nowhere; the next search shows its own.
    auto searchAgain = find_at("127.0.0.1");
    searchAgain.push_back([&] {
        wait_for_search_end();
        EXPECT_EQ(found_list()->topLevelItemCount(), 0);
        EXPECT_NE(status().find("No instrument answered"), std::string::npos) << status();
        EXPECT_NE(status().find("address:port"), std::string::npos) << "the address typed is not one";
        click(PORT_CANCEL);
    });
    with_dialog(MENU_CONFIG_LOAD, searchAgain);
}

// The IPv4 interfaces that are up and can broadcast, loopback aside, as the
// system's interface requests list them (not the program's own listing).
std::vector<std::string> broadcast_interfaces()
{
    std::vector<std::string> names;
    // If the socket cannot be opened, no request is made and the list comes back empty.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::vector<ifreq> requests(128);
    ifconf list{};
    // SIOCGIFCONF fills at most 128 entries and rewrites ifc_len to the bytes it used, so the loop
    // covers only the entries returned.
    list.ifc_len = int(requests.size() * sizeof(ifreq));
    list.ifc_req = requests.data();
    if (fd >= 0 && ioctl(fd, SIOCGIFCONF, &list) == 0) {
        for (size_t i = 0; i < size_t(list.ifc_len) / sizeof(ifreq); ++i) {
            // A copy is used because SIOCGIFFLAGS writes the flags over the union that held the
            // address.
            ifreq flags = requests[i];
            if (ioctl(fd, SIOCGIFFLAGS, &flags) != 0) continue;
            if ((flags.ifr_flags & IFF_UP) && (flags.ifr_flags & IFF_BROADCAST) && !(flags.ifr_flags & IFF_LOOPBACK))
                names.emplace_back(requests[i].ifr_name);
        }
    }
    if (fd >= 0) close(fd);
    return names;
}

TEST_F(PortPanelTest, TheBroadcastIsOfferedOnEveryInterfaceThatCanBroadcast)
{
    const std::vector<std::string> interfaces = broadcast_interfaces();
    auto offered = [&] {
        const auto* ring = qobject_cast<QComboBox*>(port_control(PORT_FIND_INTERFACE));
        // The combo box must list the same number of interfaces as the system, in the same order,
        // each item starting with the interface name.
        ASSERT_EQ(size_t(ring->count()), interfaces.size());
        for (int i = 0; i < ring->count(); ++i)
            EXPECT_TRUE(ring->itemText(i).startsWith(QString::fromStdString(interfaces[size_t(i)])));
        EXPECT_FALSE(checked(PORT_FIND_VXI11));
    };
    with_dialog(MENU_CONFIG_AFG, {offered, [&] { click(PORT_CANCEL); }});
}

TEST_F(PortPanelTest, QuittingWhileTheDialogWaitsEndsTheWait)
{
    // Quit is the only step, and it must by itself end the dialog's wait.
    with_dialog(MENU_CONFIG_AFG_2, {[&] { choose(MENU_QUIT); }});
    EXPECT_TRUE(QuitRequested());
    // The pending quit makes the event loop return 0 as soon as it runs.
    EXPECT_EQ(RunUserInterface(), 0) << "the quit is still there for the event loop";
}

}  // namespace
