// The WhatsApp channel child: the control port, journal and parked media of canal-control.mjs over WhatsApp Web,
// spoken through the pinned `baileys`, which loads once the port is handed over.
//
//   node canal.mjs <carpeta>     environment: TL_CANAL_NONCE, TL_CANAL_PUERTO, TL_CANAL_GEN, TL_CANAL_PADRE,
//                                TL_CANAL_LATIDO_MS, TL_CANAL_PRESTAMO; stdin: {"token":…,"clave_sesion":…}
import { arrancarCanal, ladoDiferido } from './canal-control.mjs';

arrancarCanal((ctx) =>
  ladoDiferido(
    Promise.all([import('baileys'), import('./canal-whatsapp.mjs')]).then(([baileys, whatsapp]) =>
      whatsapp.crearLadoWhatsApp(ctx, whatsapp.dependenciasReales(baileys)),
    ),
  ),
);
