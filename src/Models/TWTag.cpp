/*
 * Registers TWTag as a model class and formats its debug description.
 */
#include "TWTag.h"

VESK_REGISTER_MODEL_CLASS(TWTag)

QString TWTag::description() const
{
    return QStringLiteral("<TWTag \"%1\" (%2)>").arg(m_name, key());
}
