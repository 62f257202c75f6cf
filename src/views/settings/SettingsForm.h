#pragma once

#include <QScrollArea>

class QAbstractButton;
class QVBoxLayout;

namespace qelt {

class ElidedLabel;
class FormSection;
class ThemeStore;

// A tab page of the preferences: form sections one under the other in a
// column that scrolls when it outgrows the window.
class SettingsForm : public QScrollArea
{
    Q_OBJECT

public:
    explicit SettingsForm(QWidget *parent = nullptr);

    // Appends `section` (the form takes it) and returns it.
    FormSection *addSection(FormSection *section);
    // Anything else the column holds (a note, a button row); the form takes it.
    QWidget *addWidget(QWidget *widget);

    // A wrapping caption in the caption font, in the muted colour.
    static ElidedLabel *caption(const ThemeStore &theme, const QString &text = {});
    // Text in the danger colour (muted while disabled), following the theme.
    static void makeDestructive(const ThemeStore &theme, QAbstractButton *button);

private:
    QVBoxLayout *m_column;
};

} // namespace qelt
