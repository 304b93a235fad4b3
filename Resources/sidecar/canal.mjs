// The WhatsApp channel child: the control port, journal and parked media of canal-control.mjs over WhatsApp Web,
// spoken through the pinned `baileys`, which loads once the port is handed over.
//
//   node canal.mjs <carpeta>     environment: TL_CANAL_NONCE, TL_CANAL_PUERTO, TL_CANAL_GEN, TL_CANAL_PADRE,
//                                TL_CANAL_LATIDO_MS, TL_CANAL_PRESTAMO; stdin: {"token":…,"clave_sesion":…}
import module from 'node:module';
import path from 'node:path';

import { arrancarCanal, ladoDiferido } from './canal-control.mjs';

arrancarCanal((ctx) =>
  ladoDiferido(() => {
    // The library's compiled code is kept in the channel's own folder, which no other user can write to: loading it
    // holds the child's event loop, a third less so from the second start on.
    module.enableCompileCache?.(path.join(ctx.carpeta, 'compilado'));
    return Promise.all([import('baileys'), import('./canal-whatsapp.mjs')]).then(([baileys, whatsapp]) =>
      whatsapp.crearLadoWhatsApp(ctx, whatsapp.dependenciasReales(baileys)),
    );
  }),
);
