#pragma once

#include "views/ViewContext.h"
#include "views/kit/FormSection.h"

class QCheckBox;

namespace qelt {

class ElidedLabel;

// "Local guardrails": the two switches of the scans run on prompts before
// they leave the machine, and what the last scan did.
class LocalGuardrailsSection final : public FormSection
{
    Q_OBJECT

public:
    LocalGuardrailsSection(const ViewContext &context, QWidget *parent = nullptr);

    void sync();

private:
    ViewContext m_context;
    QCheckBox *m_sensitiveInfo;
    QCheckBox *m_promptInjection;
    ElidedLabel *m_status;
};

} // namespace qelt
