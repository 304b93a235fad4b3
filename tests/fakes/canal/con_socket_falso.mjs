// The channel child as canal.mjs runs it, with the folder-driven fake socket in place of WhatsApp (see
// socket_falso.mjs for the commands it takes from <carpeta>/socket-falso/entrada/).
import { arrancarCanal } from '../../../Resources/sidecar/canal-control.mjs';
import { crearLadoWhatsApp } from '../../../Resources/sidecar/canal-whatsapp.mjs';
import { BufferJSON, DisconnectReason, crearSocketFalsoDeCarpeta, initAuthCreds, proto } from './socket_falso.mjs';

arrancarCanal((ctx) => {
  const { crearSocket, descargar } = crearSocketFalsoDeCarpeta(ctx.carpeta);
  return crearLadoWhatsApp(ctx, { crearSocket, descargar, proto, DisconnectReason, initAuthCreds, BufferJSON });
});
