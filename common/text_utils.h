// Text helpers shared by every deliverable, one header per family: code
// pages, account-text validators, random and GUID texts, bounded copies with
// search and replace, id lists, tokenisers and number texts.
#pragma once

#include "common/account_text.h"
#include "common/bounded_text.h"
#include "common/code_pages.h"
#include "common/id_lists.h"
#include "common/number_text.h"
#include "common/random_text.h"
#include "common/tokenizers.h"
