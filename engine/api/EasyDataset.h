// The engine's dataset: a table shown through the platform's dataset interface
// (fields, parameters, data links and sources come from platform/db), and the stream
// it hands out for a BLOB field.
#pragma once

#include "engine/api/Errors.h"
#include "engine/api/Session.h"
#include "engine/dataset/EasyBlobStream.h"
#include "engine/dataset/EasyDataset.h"
#include "platform/db/DataLinks.h"
#include "platform/db/Field.h"
#include "platform/db/FieldClasses.h"
#include "platform/db/Params.h"
