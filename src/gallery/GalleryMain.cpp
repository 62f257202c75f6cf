// qelt-gallery: the shared widgets, the brand marks and the help widgets in
// one window, in a chosen theme, for looking at them (and for screenshots).
//   qelt-gallery [--theme noir|light|sand|…] [--page widgets|images|diagrams]
// Its theme choice lives in a temporary settings file; the user's is never
// touched.

#include "foundation/UserDefaults.h"
#include "theme/SymbolIcons.h"
#include "theme/SystemAppearance.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "services/ImageLoader.h"
#include "views/desktop/Clipboard.h"
#include "views/desktop/FileDialogs.h"
#include "views/chat/EmptyHeroView.h"
#include "views/chat/diagrams/ASCIIArtView.h"
#include "views/chat/diagrams/MermaidDiagramView.h"
#include "views/chat/diagrams/SVGDiagramView.h"
#include "views/chat/images/MarkdownImageView.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FormSection.h"
#include "views/kit/HelpMetricLabel.h"
#include "views/kit/HelpMetricTitle.h"
#include "views/kit/HoverHelpBubble.h"
#include "views/kit/MetricHelpHint.h"
#include "views/kit/Popover.h"
#include "views/kit/QELTLogoAvatar.h"
#include "views/kit/QELTLogoImage.h"
#include "views/kit/QELTLogoPalette.h"
#include "views/kit/QELTSpinningArrowMark.h"
#include "views/kit/RoundedCard.h"
#include "views/kit/SegmentedControl.h"
#include "views/kit/Stepper.h"

#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QTcpServer>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDirIterator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

using namespace qelt;

namespace {

QLabel *heading(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = QELTTheme::bodyFont();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QWidget *marksSection()
{
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->addWidget(new QELTLogoImage(88));
    row->addWidget(new QELTLogoImage(44, 0.0));
    row->addWidget(new QELTSpinningArrowMark(QELTLogoPalette::gold(), 18));
    row->addWidget(new QELTSpinningArrowMark(QELTLogoPalette::gold(), 48));
    row->addWidget(new QELTLogoAvatar(true, QELTLogoPalette::gold(), 18));
    row->addWidget(new QELTLogoAvatar(false, QELTLogoPalette::gold(), 18));
    row->addStretch();
    return box;
}

QWidget *helpSection(const ThemeStore &theme)
{
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    auto *button = new QPushButton(QStringLiteral("Hover me"));
    hoverHelpBubble(button, QStringLiteral("Learning"), QStringLiteral("Stored judgements and classifications"));
    row->addWidget(button);
    row->addWidget(new MetricHelpHint(
        theme,
        QStringLiteral("Estimated cost of the prompt at the selected model's price, before the reply. "
                       "The real cost appears under the reply once it is complete."),
        false));
    row->addWidget(new HelpMetricTitle(theme, QStringLiteral("Confidence"),
                                       QStringLiteral("How sure the classifier is of the category.")));
    row->addWidget(new HelpMetricLabel(theme, QStringLiteral("Latency"),
                                       QStringLiteral("Round trip to the provider, measured by a probe.")));
    row->addStretch();
    return box;
}

QWidget *kitSection(const ThemeStore &theme)
{
    auto *card = new RoundedCard(theme);
    card->setFill(&ThemePalette::analysisFill);
    card->setCornerRadius(14);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    const QString longId = QStringLiteral("anthropic/claude-3.7-sonnet:thinking-with-a-very-long-model-identifier");
    auto *tail = new ElidedLabel(theme, longId);
    auto *middle = new ElidedLabel(theme, longId);
    middle->setElideMode(Qt::ElideMiddle);
    auto *clamped = new ElidedLabel(
        theme, QStringLiteral("A snippet of a long conversation that goes on for a while and is clamped to two lines "
                              "so that a sidebar row stays the same height whatever the session holds."));
    clamped->setMaximumLines(2);
    clamped->setColor(&ThemePalette::textMuted);
    column->addWidget(tail);
    column->addWidget(middle);
    column->addWidget(clamped);

    auto *busy = new QWidget;
    auto *busyRow = new QHBoxLayout(busy);
    busyRow->addWidget(new BusySpinner(theme));
    busyRow->addWidget(new QLabel(QStringLiteral("Loading…")));
    auto *popoverButton = new QPushButton(QStringLiteral("Show popover"));
    auto *popover = new Popover(theme, popoverButton);
    auto *popoverLayout = new QVBoxLayout(popover);
    popoverLayout->setContentsMargins(12, 12, 12, 12);
    popoverLayout->addWidget(new QLabel(QStringLiteral("A popover anchored under its button.")));
    QObject::connect(popoverButton, &QPushButton::clicked, popover, [popover, popoverButton] {
        popover->showBelow(popoverButton);
    });
    busyRow->addWidget(popoverButton);
    busyRow->addStretch();

    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    card->setMaximumWidth(360);
    layout->addWidget(card);
    layout->addWidget(busy);
    return box;
}

// A grouped form: a section with a stepper (its value outside the range as
// it is), plain rows and a segmented control.
QWidget *formSection(const ThemeStore &theme)
{
    auto *section = new FormSection(theme, QStringLiteral("Grouped form"));
    auto *inRange = new Stepper(theme);
    inRange->setRange(1, 1000);
    inRange->setValue(500);
    inRange->setAccessibleTitle(QStringLiteral("Stepper"));
    QObject::connect(inRange, &Stepper::stepRequested, inRange, &Stepper::setValue);
    section->addRow(QStringLiteral("Stepper"), inRange);
    auto *beyond = new Stepper(theme);
    beyond->setRange(1, 1000);
    beyond->setValue(5000);
    beyond->setAccessibleTitle(QStringLiteral("Beyond its range"));
    section->addRow(QStringLiteral("Beyond its range"), beyond);
    section->addRow(QStringLiteral("Plain value"), new QLabel(QStringLiteral("42")));
    auto *segments = new SegmentedControl(theme);
    segments->setAccessibleName(QStringLiteral("Show"));
    for (const char *label : {"Activity", "Judgements", "Chat", "Analysis", "All"})
        segments->addSegment(QString::fromLatin1(label));
    section->addRow(QStringLiteral("Show"), segments);
    section->setMaximumWidth(520);
    return section;
}

// Every symbol of the icon table, with its name.
QWidget *iconSection(const ThemeStore &theme)
{
    auto *box = new QWidget;
    auto *grid = new QGridLayout(box);
    QStringList names;
    for (QDirIterator it(QStringLiteral(":/symbols")); it.hasNext();)
        names.append(it.next().section(QLatin1Char('/'), -1).chopped(4));
    names.sort();
    const auto paint = [&theme, names, grid] {
        for (int i = 0; i < names.size(); ++i) {
            auto *item = grid->itemAtPosition(i / 4, (i % 4) * 2);
            if (auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr)
                label->setPixmap(symbolPixmap(names[i], theme.palette().text, 18, label->devicePixelRatioF()));
        }
    };
    for (int i = 0; i < names.size(); ++i) {
        auto *icon = new QLabel;
        icon->setAccessibleName(names[i]);
        grid->addWidget(icon, i / 4, (i % 4) * 2);
        auto *name = new QLabel(names[i]);
        name->setFont(QELTTheme::captionFont());
        grid->addWidget(name, i / 4, (i % 4) * 2 + 1);
    }
    paint();
    QObject::connect(&theme, &ThemeStore::paletteChanged, box, paint);
    return box;
}

// A chart-like picture, as an image-generation model might return one.
QImage generatedPicture()
{
    QImage image(960, 540, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 540);
    sky.setColorAt(0, QColor(0x1d, 0x3b, 0x6e));
    sky.setColorAt(1, QColor(0xe8, 0x9f, 0x5a));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    const int heights[] = {180, 260, 220, 340, 300, 410};
    for (int i = 0; i < 6; ++i) {
        painter.setBrush(QColor(255, 255, 255, 200));
        painter.drawRoundedRect(QRect(90 + i * 140, 480 - heights[i], 90, heights[i]), 8, 8);
    }
    return image;
}

// Images as a reply shows them: one generated image (a file of the
// generated-images folder), one remote image not asked for yet and one asked
// for whose server never answers, so it keeps its caption.
QWidget *imagesSection(const ThemeStore &theme, const MessageImageServices &services, const QString &generatedUrl,
                       const QString &slowUrl)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setSpacing(10);
    const auto prose = [&theme](const QString &text) {
        auto *label = new ElidedLabel(theme, text);
        label->setMaximumLines(3);
        label->setColor(&ThemePalette::assistantText);
        return label;
    };
    column->addWidget(prose(QStringLiteral("Here is the chart you asked for:")));
    column->addWidget(new MarkdownImageView(theme, services, generatedUrl, QStringLiteral("Quarterly revenue")));
    column->addWidget(prose(QStringLiteral("And the map from the report, still on its way:")));
    column->addWidget(new MarkdownImageView(theme, services, slowUrl, QStringLiteral("Sales regions (map)")));
    const QString askedUrl = slowUrl + QStringLiteral("?second");
    services.loader->allowOnRequest(askedUrl);
    column->addWidget(new MarkdownImageView(theme, services, askedUrl, {}));
    return box;
}

// The diagram views as a reply shows them: a flowchart, a sequence diagram,
// an SVG drawing, ASCII art and a Mermaid source that does not render.
QWidget *diagramsSection(const ThemeStore &theme)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setSpacing(10);
    column->addWidget(new MermaidDiagramView(theme, QStringLiteral(
        "flowchart LR\n  A[Prompt] --> B{Router}\n  B -->|cheap| C[Small model]\n  B -->|hard| D[Large model]\n"
        "  C --> E[Reply]\n  D --> E")));
    column->addWidget(new MermaidDiagramView(theme, QStringLiteral(
        "sequenceDiagram\n  participant U as User\n  participant G as Gateway\n  participant M as Model\n"
        "  U->>G: prompt\n  G->>M: routed request\n  M-->>G: tokens\n  G-->>U: reply")));
    column->addWidget(new SVGDiagramView(theme, QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"120\" viewBox=\"0 0 320 120\">"
        "<rect x=\"10\" y=\"20\" width=\"120\" height=\"80\" rx=\"12\" fill=\"#3b82f6\"/>"
        "<circle cx=\"230\" cy=\"60\" r=\"40\" fill=\"#f59e0b\"/>"
        "<line x1=\"130\" y1=\"60\" x2=\"190\" y2=\"60\" stroke=\"#888\" stroke-width=\"4\"/></svg>")));
    column->addWidget(new ASCIIArtView(theme, QStringLiteral(
        "┌────────┐     ┌─────────┐     ┌───────┐\n"
        "│ Client │ ──▶ │ Gateway │ ──▶ │ Model │\n"
        "└────────┘     └─────────┘     └───────┘")));
    column->addWidget(new MermaidDiagramView(theme, QStringLiteral("flowchart TD\n  A --> ")));
    column->addStretch();
    return box;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QELT Gallery"));
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption themeOption(QStringLiteral("theme"), QStringLiteral("Theme to show."), QStringLiteral("id"),
                                   QStringLiteral("noir"));
    parser.addOption(themeOption);
    QCommandLineOption pageOption(QStringLiteral("page"), QStringLiteral("What to show: widgets, images or diagrams."),
                                  QStringLiteral("page"), QStringLiteral("widgets"));
    parser.addOption(pageOption);
    parser.process(app);

    QTemporaryDir scratch;
    UserDefaults defaults(scratch.filePath(QStringLiteral("settings.json")));
    DesktopAppearance appearance;
    ThemeStore theme(defaults, appearance);
    const auto chosen = appThemeOptionFromRaw(parser.value(themeOption));
    if (!chosen) {
        qCritical("qelt-gallery: unknown theme \"%s\"", qPrintable(parser.value(themeOption)));
        return 2;
    }
    (void)theme.setOption(*chosen);
    applyThemeToApplication(theme);

    auto *picker = new QComboBox;
    picker->setAccessibleName(QStringLiteral("Theme"));
    for (AppThemeOption option : kAllAppThemeOptions)
        picker->addItem(label(option), rawValue(option));
    picker->setCurrentIndex(picker->findData(rawValue(*chosen)));
    QObject::connect(picker, &QComboBox::currentIndexChanged, &theme, [&theme, picker] {
        (void)theme.setOption(*appThemeOptionFromRaw(picker->currentData().toString()));
    });

    const QString generatedFolder = scratch.filePath(QStringLiteral("GeneratedImages"));
    QDir().mkpath(generatedFolder);
    const QString generatedFile = generatedFolder + QStringLiteral("/3f9a7c.png");
    generatedPicture().save(generatedFile, "PNG");
    // Accepts connections and never answers them.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost);
    ImageLoader loader(generatedFolder);
    DesktopClipboard clipboard;
    DesktopFileDialogs dialogs;
    const MessageImageServices services{&loader, &clipboard, &dialogs};
    const QString generatedUrl = QUrl::fromLocalFile(generatedFile).toString(QUrl::FullyEncoded);
    const QString slowUrl = QStringLiteral("http://127.0.0.1:%1/maps/regions.png").arg(silent.serverPort());

    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);
    column->addWidget(picker, 0, Qt::AlignLeft);
    const QString shown = parser.value(pageOption);
    if (shown == u"images" || shown == u"diagrams") {
        if (shown == u"images") {
            column->addWidget(heading(QStringLiteral("Images")));
            column->addWidget(imagesSection(theme, services, generatedUrl, slowUrl));
        } else {
            column->addWidget(heading(QStringLiteral("Diagrams")));
            column->addWidget(diagramsSection(theme));
        }
        column->addStretch();
        QScrollArea window;
        window.setWindowTitle(QStringLiteral("QELT Gallery"));
        window.setWidget(page);
        window.setWidgetResizable(true);
        window.resize(shown == u"images" ? QSize(760, 760) : QSize(900, 1000));
        window.show();
        return app.exec();
    }
    column->addWidget(heading(QStringLiteral("Brand marks")));
    column->addWidget(marksSection());
    column->addWidget(heading(QStringLiteral("Help")));
    column->addWidget(helpSection(theme));
    column->addWidget(heading(QStringLiteral("Kit")));
    column->addWidget(kitSection(theme));
    column->addWidget(formSection(theme));
    column->addWidget(heading(QStringLiteral("Empty-state hero")));
    auto *hero = new EmptyHeroView(theme);
    hero->setMinimumHeight(320);
    column->addWidget(hero);
    column->addWidget(heading(QStringLiteral("Images")));
    column->addWidget(imagesSection(theme, services, generatedUrl, slowUrl));
    column->addWidget(heading(QStringLiteral("Symbols")));
    column->addWidget(iconSection(theme));
    column->addStretch();

    QScrollArea window;
    window.setWindowTitle(QStringLiteral("QELT Gallery"));
    window.setWidget(page);
    window.setWidgetResizable(true);
    window.resize(900, 1000);
    window.show();
    return app.exec();
}
