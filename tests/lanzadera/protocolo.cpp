/*
 * Frames a request as raw 32-bit numbers and runs of bytes preceded by their length, since a
 * stream socket keeps no message boundaries. Lists are built on the number calls, and these on two
 * loops that move a block whole or fail. Nothing on the wire says what comes next, so both ends
 * must make matching calls in the same order. After a failure the stream may have stopped inside a
 * message, and the connection is of no further use.
 */
#include "tests/lanzadera/protocolo.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace lanzadera {
namespace {

// A bound on what one list may hold, so that a broken peer cannot make the other allocate without end.
constexpr std::uint32_t MAXIMO = 1u << 24;

// One send may take only part of the block, so the rest goes out in further rounds. MSG_NOSIGNAL
// turns a closed peer into a false result instead of a SIGPIPE.
bool enviar_todo(int enchufe, const void* datos, std::size_t largo) {
  const char* p = static_cast<const char*>(datos);
  while (largo > 0) {
    const ssize_t n = ::send(enchufe, p, largo, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    largo -= static_cast<std::size_t>(n);
  }
  return true;
}

// A recv of 0 means that the peer closed, which is a failure even before the first byte. A receive
// timeout set on the socket also ends as false, since only EINTR is retried.
bool recibir_todo(int enchufe, void* datos, std::size_t largo) {
  char* p = static_cast<char*>(datos);
  while (largo > 0) {
    const ssize_t n = ::recv(enchufe, p, largo, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    largo -= static_cast<std::size_t>(n);
  }
  return true;
}

// The list {"ab", ""} goes out as 2, 2, the bytes ab, 0: 14 bytes, with 4 for each number.
bool enviar_lista(int enchufe, const std::vector<std::string>& lista) {
  if (!enviar_numero(enchufe, static_cast<std::int32_t>(lista.size()))) return false;
  for (const std::string& s : lista) {
    if (!enviar_numero(enchufe, static_cast<std::int32_t>(s.size())) || !enviar_todo(enchufe, s.data(), s.size())) {
      return false;
    }
  }
  return true;
}

std::optional<std::vector<std::string>> recibir_lista(int enchufe) {
  const auto cuantos = recibir_numero(enchufe);
  if (!cuantos || *cuantos < 0 || static_cast<std::uint32_t>(*cuantos) > MAXIMO) return std::nullopt;
  std::vector<std::string> lista(static_cast<std::size_t>(*cuantos));
  for (std::string& s : lista) {
    const auto largo = recibir_numero(enchufe);
    if (!largo || *largo < 0 || static_cast<std::uint32_t>(*largo) > MAXIMO) return std::nullopt;
    s.resize(static_cast<std::size_t>(*largo));
    if (!recibir_todo(enchufe, s.data(), s.size())) return std::nullopt;
  }
  return lista;
}

// One byte of data carrying the three standard descriptors; it points into itself, so it is never copied.
struct ConDescriptores {
  ConDescriptores() = default;
  ConDescriptores(const ConDescriptores&) = delete;
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
  msghdr mensaje{nullptr, 0, &iov, 1, control, sizeof control, 0};
};

}  // namespace

bool enviar_descriptores(int enchufe, const int (&descriptores)[3]) {
  ConDescriptores m;
  cmsghdr* c = CMSG_FIRSTHDR(&m.mensaje);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  // On 64-bit Linux this is 28, a 16-byte header and three 4-byte descriptors; the buffer's
  // CMSG_SPACE is 32, because it also counts the padding.
  c->cmsg_len = CMSG_LEN(sizeof descriptores);
  std::memcpy(CMSG_DATA(c), descriptores, sizeof descriptores);
  ssize_t n;
  do n = ::sendmsg(enchufe, &m.mensaje, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == 1;
}

bool recibir_descriptores(int enchufe, int (&descriptores)[3]) {
  ConDescriptores m;
  ssize_t n;
  do n = ::recvmsg(enchufe, &m.mensaje, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  const cmsghdr* c = n == 1 ? CMSG_FIRSTHDR(&m.mensaje) : nullptr;
  // Two descriptors would give a shorter cmsg_len and are refused; MSG_CTRUNC marks control data
  // that did not fit. The caller's array is written only on success.
  if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
      c->cmsg_len != CMSG_LEN(sizeof descriptores) || (m.mensaje.msg_flags & MSG_CTRUNC) != 0) {
    return false;
  }
  std::memcpy(descriptores, CMSG_DATA(c), sizeof descriptores);
  return true;
}

bool enviar_pedido(int enchufe, const Pedido& pedido) {
  return enviar_lista(enchufe, pedido.argumentos) && enviar_lista(enchufe, pedido.entorno) &&
         enviar_lista(enchufe, {pedido.carpeta});
}

std::optional<Pedido> recibir_pedido(int enchufe) {
  auto argumentos = recibir_lista(enchufe);
  // The server takes the first argument as the program's path, so there must be one.
  if (!argumentos || argumentos->empty()) return std::nullopt;
  auto entorno = recibir_lista(enchufe);
  if (!entorno) return std::nullopt;
  auto carpeta = recibir_lista(enchufe);
  if (!carpeta || carpeta->size() != 1) return std::nullopt;
  return Pedido{std::move(*argumentos), std::move(*entorno), std::move(carpeta->front())};
}

bool enviar_numero(int enchufe, std::int32_t numero) { return enviar_todo(enchufe, &numero, sizeof numero); }

std::optional<std::int32_t> recibir_numero(int enchufe) {
  std::int32_t numero;
  if (!recibir_todo(enchufe, &numero, sizeof numero)) return std::nullopt;
  return numero;
}

// Programs of the same name in different folders get the same socket path; the server tells them
// apart by device and inode.
std::string enchufe_de(const std::string& carpeta, const std::string& programa) {
  return carpeta + "/" + std::filesystem::path(programa).filename().string();
}

}  // namespace lanzadera
