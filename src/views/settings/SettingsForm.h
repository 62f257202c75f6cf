#pragma once

#include "views/kit/ScrollColumn.h"

class QVBoxLayout;

namespace qelt {

class FormSection;

// A tab page of the preferences: form sections one under the other in a
// column that scrolls when it outgrows the window.
class SettingsForm : public ScrollColumn
{
    Q_OBJECT

public:
    // A tab page keeps its own margins; in a sheet the header and footer
    // give the top and bottom, and the sections sit closer.
    enum class Placement { page, sheet };

    explicit SettingsForm(QWidget *parent = nullptr, Placement placement = Placement::page);

    // Appends `section` (the form takes it) and returns it.
    FormSection *addSection(FormSection *section);
    // Anything else the column holds (a note, a button row); the form takes it.
    QWidget *addWidget(QWidget *widget);

private:
    QVBoxLayout *m_column;
};

} // namespace qelt
