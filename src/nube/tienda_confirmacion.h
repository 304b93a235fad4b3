// Whether a customer has plainly said yes to a delivered order summary, and whether a message of the agent only asks
// for that confirmation: fixed word lists, patterns and character classes over Spanish, English, French, Italian,
// Portuguese and a few Chinese phrases, without a model. Pure and thread-safe; the patterns are built once per
// process on first use, and the length limits are checked before any of them runs.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tienda::confirmacion {

// Whether the customer's messages, taken together and in the order received, are a plain yes: no numbers, no
// questions, no word beyond yes words and courtesy, and at least one positive sign.
bool son_un_si(const std::vector<std::string>& mensajes);
// Whether the agent's message only asks the customer to confirm the summary: short, no number the summary lacks, and
// every question made of confirmation vocabulary with a confirming verb.
bool pide_confirmar(std::string_view mensaje, std::string_view resumen);
// The number strings of the text: each run's digits, and for an amount with ",00" or ".00" its whole part as well.
std::set<std::string> numeros(std::string_view texto);
// Full Unicode lower case, then the grave, acute, circumflex and diaeresis vowels without their mark.
std::string sin_acentos(std::string_view texto);

// The fixed texts, exposed so that their transcription can be checked.
inline constexpr std::string_view VERBO =
    R"(\b(?:confirm(?:as|amos|o|a|ado|ada|ez|es|i)?|conferm(?:i|a|iamo)|dej(?:o|amos)|cre(?:o|amos)|arm(?:o|amos)|gener(?:o|amos)|hag(?:o|emos)|pas(?:o|amos)|proced(?:o|emos)|seguimos|avanz(?:o|amos)|proceed|create|place|go)\b|esta bien asi|todo bien asi|all good|go ahead|va bene|c est bon|on y va)";
// A plain list of words separated by single spaces, stored in the form sin_acentos gives: lower
// case and unaccented, so "confirmacion" stands for "confirmación". Adjacent literals are joined
// without anything between them, so each line but the last must keep its closing space; without it
// "crear " and "creo" would become the one word "crearcreo". Apostrophes do not occur either, and
// "c'est" is covered by the two words "c" and "est", as in VERBO's "c est bon". A word here need
// not be a confirming verb: "confirmacion" is listed, yet VERBO does not match it, because its
// word boundary cannot fall after "confirma".
inline constexpr std::string_view VOCABULARIO_TEXTO =
    "a al asi ahora bien compra con confirma confirmas confirmamos confirmo confirmado confirmada confirmacion crear "
    "creo creamos cree creado creada dale de del dejo dejamos dejar dejarlo el ella ese esa este esta esto entonces es "
    "enlace link generar genero generamos hago hacemos la le les lo los me mi nos orden pago para pasar paso pasamos "
    "pase pedido perfecto podemos puedo procedo procedemos proceder que queres quieres resumen se seguimos sigo si su "
    "te todo total tu un una y ya listo lista avanzo avanzamos armo armamos armar genial igual mismo misma tal queda "
    "quede ok okay vale ahi do you confirm confirmed shall i we create place the this that your order summary purchase "
    "proceed go ahead all good so it can now then and to with payment send is right correct everything confirmez "
    "confirmes vous commande on va bon c est ca je peux resume confermi conferma confermiamo ordine riepilogo "
    "procediamo bene tutto posso creare resumo criar certo";
// The set of VOCABULARIO_TEXTO's words.
const std::set<std::string, std::less<>>& vocabulario();
// Chinese is written without spaces between words, so the word list above cannot cover it and
// whole questions are listed instead. Each ends in the question particle 吗, which is what
// separates asking from agreeing: 可以吗 is a question here, while 可以 alone is a yes in SI_CHINO. The
// entries are not ordered longest first as in the two lists below: 可以吗 stands before 这样可以吗, which
// contains it, so replacing them in this order would leave 这样 behind.
inline constexpr auto PREGUNTAS_CHINAS =
    std::to_array<std::string_view>({"好吗", "确认吗", "可以吗", "确认订单吗", "这样可以吗", "可以创建订单吗"});
// Replaced by a space, in this order; each one found is a positive sign.
inline constexpr auto SI_CHINO =
    std::to_array<std::string_view>({"就这样", "没问题", "可以", "同意", "好吧", "好啊", "好的", "对的", "是的", "没错",
                                     "确定", "确认", "嗯", "好", "对", "是", "行"});
// Replaced by a space after the yes words, in this order.
inline constexpr auto RELLENO_CHINO =
    std::to_array<std::string_view>({"我的订单", "麻烦你了", "麻烦您了", "谢谢你", "谢谢您", "麻烦了", "下单", "订单",
                                     "谢谢", "了", "吧", "呀", "啊", "请"});
// Phrases of one to four normalised words, compared byte for byte.
inline constexpr auto FRASES_SI = std::to_array<std::string_view>({"me parece perfecto",
                                                                   "me parece bien",
                                                                   "asi esta bien",
                                                                   "c'est parfait",
                                                                   "todo correcto",
                                                                   "todo perfecto",
                                                                   "certo che si",
                                                                   "claro que si",
                                                                   "por supuesto",
                                                                   "that's right",
                                                                   "je confirme",
                                                                   "lo confirmo",
                                                                   "sounds good",
                                                                   "thats right",
                                                                   "absolutely",
                                                                   "afirmativo",
                                                                   "certamente",
                                                                   "confirmada",
                                                                   "confirmado",
                                                                   "de acuerdo",
                                                                   "exactement",
                                                                   "looks good",
                                                                   "volontiers",
                                                                   "all right",
                                                                   "benissimo",
                                                                   "c'est bon",
                                                                   "ca marche",
                                                                   "d'accordo",
                                                                   "deacuerdo",
                                                                   "esta bien",
                                                                   "excelente",
                                                                   "i confirm",
                                                                   "lo quiero",
                                                                   "of course",
                                                                   "si quiero",
                                                                   "todo bien",
                                                                   "tres bien",
                                                                   "adelante",
                                                                   "bien sur",
                                                                   "confermo",
                                                                   "confirme",
                                                                   "confirmo",
                                                                   "correcto",
                                                                   "d'accord",
                                                                   "go ahead",
                                                                   "perfecto",
                                                                   "perfetto",
                                                                   "allez y",
                                                                   "alright",
                                                                   "confirm",
                                                                   "entendu",
                                                                   "parfait",
                                                                   "perfect",
                                                                   "procedi",
                                                                   "va bene",
                                                                   "de una",
                                                                   "esatto",
                                                                   "eso es",
                                                                   "exacto",
                                                                   "genial",
                                                                   "giusto",
                                                                   "hacelo",
                                                                   "ottimo",
                                                                   "certo",
                                                                   "claro",
                                                                   "do it",
                                                                   "great",
                                                                   "hazlo",
                                                                   "lista",
                                                                   "listo",
                                                                   "ouais",
                                                                   "right",
                                                                   "vas y",
                                                                   "bien",
                                                                   "dale",
                                                                   "fine",
                                                                   "good",
                                                                   "okay",
                                                                   "okey",
                                                                   "sure",
                                                                   "vale",
                                                                   "yeah",
                                                                   "oki",
                                                                   "oui",
                                                                   "sip",
                                                                   "yep",
                                                                   "yes",
                                                                   "yup",
                                                                   "ok",
                                                                   "si",
                                                                   "va"});
// Courtesy and linking words that may accompany a yes but are no positive sign themselves: "si
// gracias" has its sign in "si", whereas "gracias" alone has none. Longer entries come first, so
// that "muchas gracias" is tried before "gracias"; the other way round "muchas" would be left
// over, and no list has it. The yes phrases need the same care, since some contain a word of this
// list: taking "it" as courtesy before trying "do it" would strand "do". New entries must be lower
// case and unaccented, with apostrophes kept as in "s'il vous plait", and belong at the place
// their length gives them.
inline constexpr auto FRASES_RELLENO = std::to_array<std::string_view>({"s'il vous plait",
                                                                        "merci beaucoup",
                                                                        "muchas gracias",
                                                                        "buenas noches",
                                                                        "buenas tardes",
                                                                        "il mio ordine",
                                                                        "s'il te plait",
                                                                        "grazie mille",
                                                                        "buenos dias",
                                                                        "la commande",
                                                                        "ma commande",
                                                                        "mil gracias",
                                                                        "per piacere",
                                                                        "buongiorno",
                                                                        "per favore",
                                                                        "el pedido",
                                                                        "la compra",
                                                                        "mi compra",
                                                                        "mi pedido",
                                                                        "por favor",
                                                                        "thank you",
                                                                        "the order",
                                                                        "entonces",
                                                                        "l'ordine",
                                                                        "la orden",
                                                                        "mi orden",
                                                                        "my order",
                                                                        "porfavor",
                                                                        "bonjour",
                                                                        "gracias",
                                                                        "allora",
                                                                        "buenas",
                                                                        "grazie",
                                                                        "please",
                                                                        "porfis",
                                                                        "thanks",
                                                                        "alors",
                                                                        "bueno",
                                                                        "hello",
                                                                        "merci",
                                                                        "porfa",
                                                                        "ciao",
                                                                        "hola",
                                                                        "pues",
                                                                        "that",
                                                                        "todo",
                                                                        "well",
                                                                        "and",
                                                                        "asi",
                                                                        "muy",
                                                                        "pls",
                                                                        "stp",
                                                                        "svp",
                                                                        "thx",
                                                                        "ah",
                                                                        "eh",
                                                                        "et",
                                                                        "hi",
                                                                        "it",
                                                                        "oh",
                                                                        "so",
                                                                        "ty",
                                                                        "ya",
                                                                        "e",
                                                                        "m",
                                                                        "y"});

}  // namespace tienda::confirmacion
