// The update library's use of the upload client: the seven calls of the type-2 road, kept in
// one place. upload_tarnis.cpp makes them with libtarnis.so; the white-box tests put a
// stand-in of their own in its place.
#pragma once

#include <cstdint>

#include <brevant.h>

namespace brevant::upload {

// tarnis_Init: 0 when started.
int32_t init();
// tarnis_DeInit.
void deinit();
// tarnis_RegistNotifyCallback with this library's callback (on) or none (off): 0 on success.
int32_t register_notify(bool on);
// tarnis_Open. On success the job is stored in the context and the context in the job; on
// failure the context handed out is removed again and the job keeps none. 0 on success.
int32_t open(UpdateJob* job);
// tarnis_Connect to the job's ip and port, waiting at most `seconds`. 0 when connected.
int32_t connect(UpdateJob* job, int32_t seconds);
// tarnis_Upload of the job's file with the job's credentials. 0 when handed to the connection.
int32_t upload(UpdateJob* job);
// tarnis_Remove of the job's context; forgets the context.
void remove(UpdateJob* job);

}  // namespace brevant::upload
