#include "ssh/firma.h"

#include "binario.h"
#include "ssh/agente.h"

#include <array>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

namespace sockvor {

namespace {

// A copy of key material, wiped when it goes.
struct Borrable {
    std::string s;
    Borrable() = default;
    Borrable(const Borrable &) = delete;
    Borrable &operator=(const Borrable &) = delete;
    ~Borrable() { OPENSSL_cleanse(s.data(), s.size()); }
};

template <class T, void (*F)(T *)> struct Con {
    void operator()(T *p) const { F(p); }
};
using Bio = std::unique_ptr<BIO, Con<BIO, BIO_free_all>>;
using Bn = std::unique_ptr<BIGNUM, Con<BIGNUM, BN_clear_free>>;
using Contexto = std::unique_ptr<EVP_PKEY_CTX, Con<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ContextoMd = std::unique_ptr<EVP_MD_CTX, Con<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Parametros = std::unique_ptr<OSSL_PARAM, Con<OSSL_PARAM, OSSL_PARAM_free>>;
using Constructor = std::unique_ptr<OSSL_PARAM_BLD, Con<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using FirmaEc = std::unique_ptr<ECDSA_SIG, Con<ECDSA_SIG, ECDSA_SIG_free>>;

struct Curva {
    const char *ssh, *openssl;
    const EVP_MD *(*resumen)();
};
constexpr std::array<Curva, 3> curvas = {{{"nistp256", "prime256v1", EVP_sha256},
                                          {"nistp384", "secp384r1", EVP_sha384},
                                          {"nistp521", "secp521r1", EVP_sha512}}};

const Curva *curva_ssh(std::string_view nombre) {
    for (const auto &c : curvas) {
        if (nombre == c.ssh || nombre == c.openssl) {
            return &c;
        }
    }
    return nullptr;
}

int sin_frase(char *, int, int, void *) {
    return -1;
}

// Base64 with or without line breaks; false if it is not base64.
bool de_base64(std::string_view texto, std::string &salida) {
    std::unique_ptr<EVP_ENCODE_CTX, Con<EVP_ENCODE_CTX, EVP_ENCODE_CTX_free>> c(
        EVP_ENCODE_CTX_new());
    if (!c || texto.size() > 1 << 24) {
        return false;
    }
    salida.assign(texto.size() / 4 * 3 + 3, '\0');
    int parte = 0, fin = 0;
    auto *destino = reinterpret_cast<unsigned char *>(salida.data());
    EVP_DecodeInit(c.get());
    if (EVP_DecodeUpdate(c.get(), destino, &parte,
                         reinterpret_cast<const unsigned char *>(texto.data()),
                         static_cast<int>(texto.size())) < 0 ||
        EVP_DecodeFinal(c.get(), destino + parte, &fin) != 1) {
        return false;
    }
    salida.resize(static_cast<std::size_t>(parte + fin));
    return true;
}

std::string a_base64(std::string_view bytes) {
    std::string salida(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(salida.data()),
                            reinterpret_cast<const unsigned char *>(bytes.data()),
                            static_cast<int>(bytes.size()));
    salida.resize(static_cast<std::size_t>(n));
    return salida;
}

BIGNUM *bn(std::string_view mpint) {
    return BN_bin2bn(reinterpret_cast<const unsigned char *>(mpint.data()),
                     static_cast<int>(mpint.size()), nullptr);
}

// A positive BIGNUM as SSH's mpint: big-endian, a zero byte first when the top bit is set.
std::string mpint(const BIGNUM *n) {
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(n)) + 1, '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char *>(bytes.data()) + 1);
    if (bytes.size() == 1 || !(static_cast<unsigned char>(bytes[1]) & 0x80)) {
        bytes.erase(0, 1);
    }
    std::string salida;
    agrega_cadena(salida, bytes);
    return salida;
}

EVP_PKEY *de_parametros(const char *clase, OSSL_PARAM_BLD *constructor) {
    Parametros p(OSSL_PARAM_BLD_to_param(constructor));
    Contexto c(EVP_PKEY_CTX_new_from_name(nullptr, clase, nullptr));
    EVP_PKEY *llave = nullptr;
    if (!p || !c || EVP_PKEY_fromdata_init(c.get()) != 1 ||
        EVP_PKEY_fromdata(c.get(), &llave, EVP_PKEY_KEYPAIR, p.get()) != 1) {
        return nullptr;
    }
    return llave;
}

// The one private key of an unencrypted openssh-key-v1 file, decoded.
EVP_PKEY *de_openssh(std::string_view binario) {
    constexpr std::string_view magia("openssh-key-v1\0", 15);
    Lector l(binario);
    std::string_view m, cifra, kdf, opciones, publica, privada, tipo;
    std::uint32_t n = 0, control1 = 0, control2 = 0;
    if (!l.bytes(magia.size(), m) || m != magia || !l.cadena(cifra) || cifra != "none" ||
        !l.cadena(kdf) || !l.cadena(opciones) || !l.u32(n) || n != 1 || !l.cadena(publica) ||
        !l.cadena(privada)) {
        return nullptr;
    }
    Lector p(privada);
    if (!p.u32(control1) || !p.u32(control2) || control1 != control2 || !p.cadena(tipo)) {
        return nullptr;
    }
    Constructor b(OSSL_PARAM_BLD_new());
    std::string_view x, y, z;
    if (tipo == "ssh-ed25519") {
        if (!p.cadena(x) || !p.cadena(y) || y.size() != 64) {
            return nullptr;
        }
        return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char *>(y.data()), 32);
    }
    if (tipo.starts_with("ecdsa-sha2-") && p.cadena(x) && p.cadena(y) && p.cadena(z)) {
        const Curva *c = curva_ssh(x);
        Bn privado(bn(z));
        if (!c || !b || !privado ||
            !OSSL_PARAM_BLD_push_utf8_string(b.get(), OSSL_PKEY_PARAM_GROUP_NAME, c->openssl, 0) ||
            !OSSL_PARAM_BLD_push_octet_string(b.get(), OSSL_PKEY_PARAM_PUB_KEY, y.data(),
                                              y.size()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_PRIV_KEY, privado.get())) {
            return nullptr;
        }
        return de_parametros("EC", b.get());
    }
    // n, e, d, then iqmp, p and q, which OpenSSL does without.
    if (tipo == "ssh-rsa" && p.cadena(x) && p.cadena(y) && p.cadena(z)) {
        Bn modulo(bn(x)), exponente(bn(y)), privado(bn(z));
        if (!b || !modulo || !exponente || !privado ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_N, modulo.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_E, exponente.get()) ||
            !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_D, privado.get())) {
            return nullptr;
        }
        return de_parametros("RSA", b.get());
    }
    return nullptr;
}

// The SSH type and public blob of an OpenSSL key; an empty type for a kind SSH is not given here.
std::pair<std::string, std::string> publica(EVP_PKEY *llave) {
    std::string blob, tipo;
    if (EVP_PKEY_is_a(llave, "ED25519")) {
        std::array<unsigned char, 32> p{};
        std::size_t n = p.size();
        if (EVP_PKEY_get_raw_public_key(llave, p.data(), &n) == 1 && n == p.size()) {
            tipo = "ssh-ed25519";
            agrega_cadena(blob, tipo);
            agrega_cadena(blob, {reinterpret_cast<const char *>(p.data()), n});
        }
    } else if (EVP_PKEY_is_a(llave, "EC")) {
        std::array<char, 64> grupo{};
        std::array<unsigned char, 160> punto{};
        std::size_t n = 0;
        const Curva *c = nullptr;
        if (EVP_PKEY_get_utf8_string_param(llave, OSSL_PKEY_PARAM_GROUP_NAME, grupo.data(),
                                           grupo.size(), nullptr) == 1 &&
            (c = curva_ssh(grupo.data())) &&
            EVP_PKEY_get_octet_string_param(llave, OSSL_PKEY_PARAM_PUB_KEY, punto.data(),
                                            punto.size(), &n) == 1) {
            tipo = std::string("ecdsa-sha2-") + c->ssh;
            agrega_cadena(blob, tipo);
            agrega_cadena(blob, c->ssh);
            agrega_cadena(blob, {reinterpret_cast<const char *>(punto.data()), n});
        }
    } else if (EVP_PKEY_is_a(llave, "RSA")) {
        BIGNUM *n = nullptr, *e = nullptr;
        if (EVP_PKEY_get_bn_param(llave, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
            EVP_PKEY_get_bn_param(llave, OSSL_PKEY_PARAM_RSA_E, &e) == 1) {
            tipo = "ssh-rsa";
            agrega_cadena(blob, tipo);
            blob += mpint(e) + mpint(n);
        }
        BN_free(n);
        BN_free(e);
    }
    return {tipo, blob};
}

} // namespace

std::optional<Firmante> Firmante::de_texto(std::string_view texto) {
    constexpr std::string_view inicio = "-----BEGIN OPENSSH PRIVATE KEY-----";
    constexpr std::string_view fin = "-----END OPENSSH PRIVATE KEY-----";
    EVP_PKEY *llave = nullptr;
    if (auto i = texto.find(inicio), f = texto.find(fin);
        i != std::string_view::npos && f != std::string_view::npos && i < f) {
        Borrable binario;
        if (de_base64(texto.substr(i + inicio.size(), f - i - inicio.size()), binario.s)) {
            llave = de_openssh(binario.s);
        }
    } else if (texto.size() < 1 << 24) {
        Bio b(BIO_new_mem_buf(texto.data(), static_cast<int>(texto.size())));
        llave = b ? PEM_read_bio_PrivateKey(b.get(), nullptr, sin_frase, nullptr) : nullptr;
    }
    if (!llave) {
        return std::nullopt;
    }
    auto [tipo, blob] = publica(llave);
    if (tipo.empty()) {
        EVP_PKEY_free(llave);
        return std::nullopt;
    }
    return Firmante(llave, std::move(tipo), std::move(blob));
}

std::optional<std::string> Firmante::firma(std::string_view datos, std::uint32_t banderas) const {
    std::string algoritmo = tipo_;
    const EVP_MD *resumen = nullptr;
    if (tipo_ == "ssh-rsa") {
        bool sha512 = banderas & agente::rsa_sha2_512, sha256 = banderas & agente::rsa_sha2_256;
        algoritmo = sha512 ? "rsa-sha2-512" : sha256 ? "rsa-sha2-256" : "ssh-rsa";
        resumen = sha512 ? EVP_sha512() : sha256 ? EVP_sha256() : EVP_sha1();
    } else if (tipo_.starts_with("ecdsa-sha2-")) {
        resumen = curva_ssh(tipo_.substr(11))->resumen();
    }
    ContextoMd c(EVP_MD_CTX_new());
    std::size_t largo = 0;
    const auto *d = reinterpret_cast<const unsigned char *>(datos.data());
    if (!c || EVP_DigestSignInit(c.get(), nullptr, resumen, nullptr, llave_.get()) != 1 ||
        EVP_DigestSign(c.get(), nullptr, &largo, d, datos.size()) != 1) {
        return std::nullopt;
    }
    std::string bytes(largo, '\0');
    auto *b = reinterpret_cast<unsigned char *>(bytes.data());
    if (EVP_DigestSign(c.get(), b, &largo, d, datos.size()) != 1) {
        return std::nullopt;
    }
    bytes.resize(largo);
    if (tipo_.starts_with("ecdsa-sha2-")) {
        // OpenSSL gives r and s in DER; SSH wants them as two mpints.
        const unsigned char *p = b;
        FirmaEc f(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(largo)));
        if (!f) {
            return std::nullopt;
        }
        bytes = mpint(ECDSA_SIG_get0_r(f.get())) + mpint(ECDSA_SIG_get0_s(f.get()));
    }
    std::string salida;
    agrega_cadena(salida, algoritmo);
    agrega_cadena(salida, bytes);
    return salida;
}

Llave llave_de_blob(std::string_view blob) {
    Lector l(blob);
    std::string_view tipo;
    if (!l.cadena(tipo)) {
        return nullptr;
    }
    auto clase = ssh_key_type_from_name(std::string(tipo).c_str());
    ssh_key llave = nullptr;
    if (clase == SSH_KEYTYPE_UNKNOWN ||
        ssh_pki_import_pubkey_base64(a_base64(blob).c_str(), clase, &llave) != SSH_OK) {
        return nullptr;
    }
    return Llave(llave);
}

std::string blob_de(ssh_key llave) {
    ssh_key publica = nullptr;
    char *b64 = nullptr;
    std::string blob;
    if (ssh_key_is_private(llave) && ssh_pki_export_privkey_to_pubkey(llave, &publica) != SSH_OK) {
        return blob;
    }
    if (ssh_pki_export_pubkey_base64(publica ? publica : llave, &b64) == SSH_OK &&
        !de_base64(b64, blob)) {
        blob.clear();
    }
    ssh_string_free_char(b64);
    ssh_key_free(publica);
    return blob;
}

} // namespace sockvor
