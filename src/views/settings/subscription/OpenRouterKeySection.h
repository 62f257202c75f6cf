#pragma once

#include "views/ViewContext.h"
#include "views/kit/FormSection.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace qelt {

class ElidedLabel;

// "API key": the stored key with its status and connection check, or the
// field to paste one into.
class OpenRouterKeySection final : public FormSection
{
    Q_OBJECT

public:
    // The address the caption sends people to for a key.
    static const QString kKeysPage;

    OpenRouterKeySection(const ViewContext &context, QWidget *parent = nullptr);

    void sync();

private:
    QWidget *makeStoredForm();
    QWidget *makeEditForm();

    ViewContext m_context;
    QStackedWidget *m_forms = nullptr;
    QWidget *m_storedForm = nullptr;
    QWidget *m_editForm = nullptr;
    ElidedLabel *m_maskedKey = nullptr;
    QLabel *m_keyStatus = nullptr;
    QPushButton *m_updateKey = nullptr;
    QPushButton *m_clearKey = nullptr;
    QPushButton *m_checkConnection = nullptr;
    QLabel *m_connection = nullptr;
    ElidedLabel *m_checkMessage = nullptr;
    ElidedLabel *m_noKey = nullptr;
    QLineEdit *m_keyField = nullptr;
    QPushButton *m_saveKey = nullptr;
    QPushButton *m_cancelEdit = nullptr;
    ElidedLabel *m_keyMessage = nullptr;
};

} // namespace qelt
