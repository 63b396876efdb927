/* The encoder's high-level setup: the template and setting a request chose,
 * and what control requests changed, until the setup is built from them.
 * Held inline by the codec setup; zero until a template is chosen. */
#ifndef SARNIC_ENC_HIGHLEVEL_H
#define SARNIC_ENC_HIGHLEVEL_H

#include "encoder_fields.h"

#ifdef __cplusplus
extern "C" {
#endif


#ifdef __cplusplus
}
#endif

#endif
