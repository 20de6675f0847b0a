/*
 * Registers the notebook model and formats its debug description.
 */
#include "TWNotebook.h"

VESK_REGISTER_MODEL_CLASS(TWNotebook)

QString TWNotebook::description() const
{
    return QStringLiteral("<TWNotebook \"%1\" (%2)>").arg(m_name, key());
}
