# Makes the long-link test key pair with openssl: the private key for the
# test gate server and, in the test host's program folder, config/wirra.ini
# naming its public key as the identify key.
#   cmake -DOUT=<host folder> -DOPENSSL=<openssl> -P make_longlink_key.cmake
execute_process(COMMAND ${OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048
                        -out ${OUT}/longlink_key.pem
                RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "openssl genpkey failed")
endif()
execute_process(COMMAND ${OPENSSL} pkey -in ${OUT}/longlink_key.pem -pubout -outform DER
                        -out ${OUT}/longlink_pub.der
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "openssl pkey failed")
endif()
file(READ ${OUT}/longlink_pub.der hex HEX)
string(TOUPPER "${hex}" hex)
file(MAKE_DIRECTORY ${OUT}/config)
file(WRITE ${OUT}/config/wirra.ini "[longlink]\nidentify_key=${hex}\n")
